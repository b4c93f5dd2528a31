/*
 * Creates a uniquely named folder on construction and deletes it with its contents on destruction.
 */
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <cstdlib>

namespace wyvra::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "wyvra-test-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so the string must be writable and
        // holds the real path only afterwards.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        // This overload reports failure through the code; an exception must not leave a
        // destructor.
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace wyvra::testing
