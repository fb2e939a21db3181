#pragma once
// The properties each class publishes itself (beyond those of its parent
// class), as the design gives them. A name that starts with "~" is published
// but kept out of forms. A class not in the table publishes nothing beyond
// its parent's.

#include <map>
#include <set>
#include <string>

namespace korvane::test {

using TPropertyTable = std::map<std::string, std::set<std::string>>;

inline const TPropertyTable& ListedProperties()
{
    static const TPropertyTable table = {
    };
    return table;
}

} // namespace korvane::test
