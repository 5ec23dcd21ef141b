// What the guide tests take from the guides in docs/ as written: the fenced blocks of one
// language, and docs/web-api.md's row that enables the web plug-in, moved to a test's port.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "probe_answers.h"
#include "testsupport.h"

namespace kel::test {

// The fenced blocks (```language ... ```) of a markdown text, in order, without their fences.
inline std::vector<std::string> FencedBlocks(const std::string& markdown, const std::string& language)
{
    std::vector<std::string> blocks;
    const std::regex fence("```" + language + "\n([^`]*?)```");
    for (auto it = std::sregex_iterator(markdown.begin(), markdown.end(), fence); it != std::sregex_iterator(); ++it)
        blocks.push_back((*it)[1]);
    return blocks;
}

// The exproc row of docs/web-api.md (its ```sql block that inserts into exproc), one statement
// without its ";", with its port 10080 replaced by port; "" when the guide has no such row or
// the row no such port.
inline std::string WebApiEnableRow(const std::string& sourceDir, uint16_t port)
{
    for (std::string row : FencedBlocks(ReadFile(sourceDir + "/docs/web-api.md"), "sql")) {
        if (row.rfind("INSERT INTO exproc ", 0) != 0)
            continue;
        row.erase(row.find_last_not_of(";\n") + 1);
        const size_t at = row.find("10080");
        if (at == std::string::npos)
            return "";
        return row.replace(at, 5, std::to_string(port));
    }
    return "";
}

// SQL fed to the database's client on the test database, as a site engineer feeds a guide's
// rows to `mariadb kel`; the client's result (exit code 0 when every statement ran).
inline ProcessResult FeedSql(const std::string& sql)
{
    ProcessOptions options;
    options.input = sql;
    return runProcess({std::string(KEL_SOURCE_DIR) + "/scripts/testdb.sh", "sql", testDbEnv().dir},
                      std::chrono::seconds(60), options);
}

}  // namespace kel::test
