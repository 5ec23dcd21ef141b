// What the guide tests take from the guides in docs/ as written: the fenced blocks of one
// language, the indented block that starts with a given line, the SQL a block feeds to the
// database's client (`mariadb kel <<'SQL'`), install.md's first account, and docs/web-api.md's
// row that enables the web plug-in, moved to a test's port.
#pragma once

#include <algorithm>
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

// The indented code block (lines of four blanks) whose first line, without its indent, starts
// with `first`, without its indent; "" when the markdown has none.
inline std::string IndentedBlockStarting(const std::string& markdown, const std::string& first)
{
    size_t at = markdown.find("\n    " + first);
    if (at == std::string::npos)
        return "";
    std::string block;
    for (++at; at < markdown.size() && markdown.compare(at, 4, "    ") == 0;) {
        const size_t end = std::min(markdown.find('\n', at), markdown.size());
        block += markdown.substr(at + 4, end - at - 4) + "\n";
        at = end + 1;
    }
    return block;
}

// The statements of the first here-document in the markdown that feeds the database's client
// (a line ending in "<<'SQL'", up to the line "SQL"), found after the text `after`; each line
// without the block's indent. "" when there is none.
inline std::string HeredocSql(const std::string& markdown, const std::string& after)
{
    const size_t from = markdown.find(after);
    if (from == std::string::npos)
        return "";
    const std::string opener = "<<'SQL'\n";
    const size_t open = markdown.find(opener, from);
    if (open == std::string::npos)
        return "";
    const size_t lineStart = markdown.rfind('\n', open) + 1;
    const size_t indent = markdown.find_first_not_of(' ', lineStart) - lineStart;
    const size_t close = markdown.find("\n" + std::string(indent, ' ') + "SQL\n", open);
    if (close == std::string::npos)
        return "";
    std::string sql;
    for (size_t at = open + opener.size(); at <= close;) {
        const size_t end = markdown.find('\n', at);
        sql += markdown.substr(at + std::min(indent, end - at), end - at - std::min(indent, end - at)) + "\n";
        at = end + 1;
    }
    return sql;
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

// docs/install.md's first account: the SQL that gives "op" a row of its own in an administrator
// group, as written (without a password; the test sets one); "" when the guide has none.
inline std::string FirstAccountSql(const std::string& sourceDir)
{
    return HeredocSql(ReadFile(sourceDir + "/docs/install.md"), "**The first account**");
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
