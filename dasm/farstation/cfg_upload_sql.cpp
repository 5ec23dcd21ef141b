// The configuration upload's statement texts (cfg_upload_sql.h). The renumbering numbers rows
// with ROW_NUMBER() over an explicit order in every kind, and every selection names the station
// (sta_n, driver, port and station number, all bound values), so an upload touches no other
// station's rows.
#include "cfg_upload_sql.h"


namespace farstation {

// The first true flag decides the dialect; for example, mysqlDriver and kingbase both true gives
// MySQL, and all three false gives Other.
CfgSqlDialect ChooseCfgSqlDialect(bool mysqlDriver, bool dameng, bool kingbase)
{
    if (mysqlDriver)
        return CfgSqlDialect::MySQL;
    if (dameng)
        return CfgSqlDialect::Dameng;
    if (kingbase)
        return CfgSqlDialect::Kingbase;
    return CfgSqlDialect::Other;
}

bool CfgUpsertKeyFirst(CfgSqlDialect dialect)
{
    // True exactly for the dialects that CfgUpsertSql writes as MERGE, whose USING clause puts
    // keyCount marks ahead of every column mark.
    return dialect == CfgSqlDialect::Dameng || dialect == CfgSqlDialect::Other;
}

std::string CfgUpsertSql(CfgSqlDialect dialect, const std::string& table,
                         const std::vector<std::string>& columns, size_t keyCount,
                         const EscapeId& escapeId)
{
    std::vector<std::string> names;
    for (const std::string& c : columns)
        names.push_back(c == "option" || c == "precision" ? escapeId(c) : c);
    std::string list, marks, keys, assigns;
    for (size_t i = 0; i < names.size(); ++i) {
        list += (i ? "," : "") + names[i];
        marks += i ? ",?" : "?";
        // The first keyCount columns form the key list, and the rest form the assignments; the
        // test i > keyCount keeps a comma off the first assignment.
        if (i < keyCount)
            keys += (i ? ", " : "") + names[i];
        else
            assigns += (i > keyCount ? ", " : "") + names[i] + "=?";
    }
    // Example for MySQL: columns {sta_n, equip_no, equip_nm} with keyCount 2 give "INSERT INTO
    // equip (sta_n,equip_no,equip_nm) VALUES (?,?,?) ON DUPLICATE KEY UPDATE equip_nm=?", with
    // four marks to bind.
    const std::string insert = "INSERT INTO " + table + " (" + list + ") VALUES (" + marks + ")";
    if (dialect == CfgSqlDialect::MySQL)
        return insert + " ON DUPLICATE KEY UPDATE " + assigns;
    if (dialect == CfgSqlDialect::Kingbase)
        return insert + " ON CONFLICT (" + keys + ") DO UPDATE SET " + assigns;
    std::string using_, on;
    for (size_t i = 0; i < keyCount; ++i) {
        // Each key value is cast to bigint in the USING row.
        using_ += (i ? ", " : "") + std::string("CAST(? AS bigint) AS ") + names[i];
        on += (i ? " AND " : "") + std::string("t.") + names[i] + "=u." + names[i];
    }
    // The marks run in this order: keyCount key values, then every column, then the non-key
    // columns again. With three columns and two keys that is 2 + 3 + 1 = 6 values.
    return "MERGE INTO " + table + " AS t\nUSING (SELECT " + using_ + ") AS u\nON (" + on +
           ")\nWHEN NOT MATCHED THEN\nINSERT (" + list + ") VALUES (" + marks +
           ")\nWHEN MATCHED THEN\nUPDATE SET " + assigns;
}

CfgStatement CfgStationSelection(uint32_t localStaNo, const std::string& module, uint32_t port,
                                 uint32_t stationNo)
{
    // Values bind in this order: sta_n, driver, local_addr (the port as decimal text),
    // remote_addr, all as strings.
    return {"equip.sta_n=? and equip.communication_drv=? and equip.local_addr=? and "
            "equip.remote_addr=?",
            {std::to_string(localStaNo), module, std::to_string(port), std::to_string(stationNo)}};
}

CfgStatement CfgEquipSelection(uint32_t localStaNo, const std::string& module, uint32_t stationNo,
                               uint32_t equipNo)
{
    // local_addr is left out, so the equipment matches whatever port it was on.
    return {"equip.sta_n=? and equip.communication_drv=? and equip.remote_addr=? and "
            "equip.equip_no=?",
            {std::to_string(localStaNo), module, std::to_string(stationNo), std::to_string(equipNo)}};
}

std::vector<CfgStatement> CfgDeletionSql(CfgSqlDialect dialect, const CfgStatement& selection)
{
    std::vector<CfgStatement> out;
    const std::string& where = selection.sql;
    const bool join = dialect == CfgSqlDialect::MySQL || dialect == CfgSqlDialect::Dameng;
    // Point and parameter rows are deleted before equip, because each of these deletions finds its
    // rows through a join on equip, and that join would find nothing once the equip rows were
    // gone.
    for (const char* t : {"ycp", "yxp", "setparm"}) {
        const std::string table = t;
        // MySQL and Dameng get the DELETE ... INNER JOIN form, the others DELETE ... USING.
        if (join)
            out.push_back({"DELETE " + table + " from " + table + " INNER JOIN equip ON " + table +
                               ".sta_n=equip.sta_n And " + table +
                               ".equip_no=equip.equip_no WHERE " + where + ";",
                           selection.params});
        else
            out.push_back({"DELETE from " + table + " USING equip WHERE " + table +
                               ".sta_n=equip.sta_n And " + table +
                               ".equip_no=equip.equip_no And " + where + ";",
                           selection.params});
    }
    // Each statement holds the selection's four marks exactly once, so every statement reuses the
    // same parameters.
    out.push_back({"DELETE from equip WHERE " + where + ";", selection.params});
    return out;
}

namespace {

// The numbered rows of the station: for "equip" its equipment by equip_no, for a point table
// its points by (equip_no, point number), counted from 0.
std::string Numbered(const std::string& table, const std::string& selection)
{
    if (table == "equip")
        return "SELECT equip.sta_n, equip.equip_no, ROW_NUMBER() OVER (ORDER BY equip.equip_no) - 1"
               " AS sortno FROM equip WHERE " + selection;
    // Any table other than ycp is numbered by yx_no; it is only called with equip, ycp and yxp.
    const std::string no = table == "ycp" ? "yc_no" : "yx_no";
    return "SELECT " + table + ".sta_n, " + table + ".equip_no, " + table + "." + no +
           ", ROW_NUMBER() OVER (ORDER BY " + table + ".equip_no, " + table + "." + no +
           ") - 1 AS sortno FROM " + table + " INNER JOIN equip ON " + table +
           ".sta_n=equip.sta_n And " + table + ".equip_no=equip.equip_no WHERE " + selection;
}

}  // namespace

std::vector<CfgStatement> CfgRenumberSql(CfgSqlDialect dialect, uint32_t localStaNo,
                                         const std::string& module, uint32_t port,
                                         uint32_t stationNo)
{
    const CfgStatement selection = CfgStationSelection(localStaNo, module, port, stationNo);
    const std::string& sel = selection.sql;
    std::vector<CfgStatement> out;
    // setparm rows are not renumbered.
    for (const char* t : {"equip", "ycp", "yxp"}) {
        const std::string table = t;
        const std::string column = table == "equip" ? "equip_addr" : "minor_instruction";
        // The match uses sta_n and equip_no, plus the point number for point tables, so each row
        // takes the sortno of its own numbered row.
        std::string match = table + ".sta_n=s.sta_n AND " + table + ".equip_no=s.equip_no";
        if (table != "equip") {
            const std::string no = table == "ycp" ? "yc_no" : "yx_no";
            match += " AND " + table + "." + no + "=s." + no;
        }
        // MySQL updates through UPDATE ... INNER JOIN, the others through UPDATE ... FROM; the
        // selection's marks sit only inside the numbered subquery, so the four parameters fit
        // either form.
        if (dialect == CfgSqlDialect::MySQL)
            out.push_back({"UPDATE " + table + " INNER JOIN (" + Numbered(table, sel) +
                               ") AS s ON " + match + " SET " + table + "." + column +
                               " = s.sortno;",
                           selection.params});
        else
            out.push_back({"UPDATE " + table + " SET " + column + " = s.sortno FROM (" +
                               Numbered(table, sel) + ") AS s WHERE " + match + ";",
                           selection.params});
    }
    return out;
}

}  // namespace farstation
