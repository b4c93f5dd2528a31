#pragma once

#include <QString>
#include <QTemporaryDir>

namespace wyvra::testing {

// Gives the whole test process a private data root, so that no test reads or writes the user's
// own folders, defaults or keychain items.
class TestEnvironment final {
public:
    TestEnvironment();
    ~TestEnvironment();

    static QString dataRoot();

private:
    QTemporaryDir m_root;
};

// Moves the data root to a fresh folder for one test (one fixture member is enough).
class ScopedDataRoot final {
public:
    ScopedDataRoot();
    ~ScopedDataRoot();
    ScopedDataRoot(const ScopedDataRoot&) = delete;
    ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

    QString path() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
    QByteArray m_previous;
};

} // namespace wyvra::testing
