/*
 * Works out two exact, case-sensitive string tests and two text keys from record fields.
 */
#include "Wyvra/github/GithubRecords.h"

using namespace Qt::StringLiterals;

namespace wyvra::github {

bool Installation::isOrganization() const
{
    return accountType == u"Organization"_s;
}

QString RepoRef::identity() const
{
    return owner + u'/' + repo;
}

bool Finding::isOldSide() const
{
    return side == u"LEFT"_s;
}

QString Finding::identity(qsizetype position) const
{
    // No line is written as -1: a.cpp at position 2 gives a.cpp:-1:2.
    return file + u':' + QString::number(line.value_or(-1)) + u':' + QString::number(position);
}

} // namespace wyvra::github
