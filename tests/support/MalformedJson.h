#pragma once

#include <QByteArray>
#include <QList>

namespace wyvra::testing {

// Bytes that another program could leave where we read JSON, found by fuzzing the readers: none
// may end or stall the program. Each is invalid JSON or a number beyond a double (which
// nlohmann reports as out_of_range, not as a parse error).
inline QList<QByteArray> malformedJson()
{
    return {
        "1E400",
        "[1e999]",
        "[-1e999]",
        "[1" + QByteArray(400, '0') + "]",
        R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","createdAt":1e999}])",
        R"({"text":"a","type":"rephrase","timestamp":1E400})",
        "[{\"text\":\"\xff\"}]",
        "[\"\\ud800\"]",
        "[1,]",
        "[",
        "]",
        "nul",
        QByteArray("[\0]", 3),
    };
}

} // namespace wyvra::testing
