// Statement texts of the SQL history store and the choice of their forms by server kind.
// The writers that send them are in datarec_mysql.cpp.
#include "corehub/datarec/sql_history_text.h"

#include <cppconn/exception.h>

#include <cstring>

#include "common/string_util.h"
#include "corehub/datarec/day_curve.h"

// Tests mysql before kingbase, so mysql wins if both flags are set, and a kind with no flag gets
// quoted "\x" literals and MERGE. Example: kingbase gives "\x", a quoted literal,
// failureAbortsTransaction true, OnConflict and a query time-out; dameng gives "0x", a bare
// literal, no abort, Merge and no time-out.
SqlHistoryForms ChooseSqlHistoryForms(const ServerKind& kind)
{
    SqlHistoryForms f;
    // This one flag sets the prefix, whether the per-sample literal is bare and
    // failureAbortsTransaction, so these three always change together.
    const bool hexZeroX = kind.mysql || kind.dameng;
    f.literalPrefix = hexZeroX ? "0x" : "\\x";
    f.bareSampleLiteral = hexZeroX;
    f.failureAbortsTransaction = !hexZeroX;
    if (kind.mysql)
        f.dayUpsert = SqlHistoryForms::DayUpsert::OnDuplicateKey;
    else if (kind.kingbase)
        f.dayUpsert = SqlHistoryForms::DayUpsert::OnConflict;
    else
        f.dayUpsert = SqlHistoryForms::DayUpsert::Merge;
    f.bareDayLiteral = kind.mysql;
    f.queryTimeout = kind.postgresql || kind.kingbase;
    return f;
}

// Flags read before a thrown sql::SQLException are kept and mysql is then forced on. Because the
// other overload tests mysql first, that fixes the prefix and the upsert form to MySQL's.
SqlHistoryForms ChooseSqlHistoryForms(const CDbhold& pool)
{
    ServerKind kind;
    try {
        kind.mysql = pool.isDriverMySQL();
        kind.postgresql = pool.isDriverPostgreSQL();
        kind.kingbase = pool.isKingbase();
        kind.dameng = pool.isDamengDB();
    } catch (const sql::SQLException&) {
        kind.mysql = true;  // only before a first connection, when nothing is sent anyway
    }
    return ChooseSqlHistoryForms(kind);
}

std::string BinaryLiteral(const SqlHistoryForms& forms, const unsigned char* bytes, size_t n)
{
    // Both prefixes are two characters. The string is sized once and each byte writes its pair in
    // place. Example: "0x" with bytes {0x1A, 0xFF} gives the 6 characters "0x1AFF", and n of 0
    // gives the prefix alone.
    const size_t prefix = std::strlen(forms.literalPrefix);
    std::string out(prefix + 2 * n, '\0');
    std::memcpy(out.data(), forms.literalPrefix, prefix);
    for (size_t i = 0; i < n; ++i)
        ByteToTwoHexChar(bytes[i], out.data() + prefix + 2 * i);
    return out;
}

std::string SampleCallSql(const SqlHistoryForms& forms, unsigned sta, unsigned equip, unsigned yc,
                          const std::string& dayText, const DayCurvePoint& point)
{
    unsigned char bytes[kDayCurvePointBytes];
    PutDayCurvePoint(bytes, point);
    const std::string literal = BinaryLiteral(forms, bytes, sizeof bytes);
    // The literal encodes the whole point, and the point's second is also passed as the call's own
    // last argument.
    if (forms.bareSampleLiteral)
        return string_format("call add_cur_rec(%u,%u,%u,'%s',%s,%d);\r\n", sta, equip, yc,
                             dayText.c_str(), literal.c_str(), point.second);
    return string_format("call add_cur_rec(%u,%u,%u,'%s','%s',%d);\r\n", sta, equip, yc,
                         dayText.c_str(), literal.c_str(), point.second);
}

int DayCurveLastSecond(const unsigned char* record, unsigned len)
{
    // No record, or fewer bytes than one point, gives 0; otherwise only the last point is decoded.
    // Example: with 8-byte points, len 24 reads bytes 16 to 23.
    if (record == nullptr || len < kDayCurvePointBytes)
        return 0;
    return GetDayCurvePoint(record + len - kDayCurvePointBytes).second;
}

std::string DayCurveUpsertSql(const SqlHistoryForms& forms, const std::string& dataColumn,
                              unsigned sta, unsigned equip, unsigned yc,
                              const std::string& dayText, const unsigned char* record,
                              unsigned len)
{
    // A null record becomes the bare prefix with lastsec 0; DayCurveLastSecond checks for the null
    // itself.
    const std::string lit = BinaryLiteral(forms, record, record != nullptr ? len : 0);
    const int lastsec = DayCurveLastSecond(record, len);
    const char* col = dataColumn.c_str();
    const char* day = dayText.c_str();
    switch (forms.dayUpsert) {
    // Only this form takes the literal unquoted; the other two forms quote it.
    case SqlHistoryForms::DayUpsert::OnDuplicateKey:
        return string_format(
            "INSERT INTO cur_rec (sta_n,equip_no,yc_no,tmdate,%s,lastsec) VALUES "
            "(%u,%u,%u,'%s',%s,%d) ON DUPLICATE KEY UPDATE %s=%s,lastsec=%d;\r\n",
            col, sta, equip, yc, day, lit.c_str(), lastsec, col, lit.c_str(), lastsec);
    case SqlHistoryForms::DayUpsert::OnConflict:
        return string_format(
            "INSERT INTO cur_rec (sta_n,equip_no,yc_no,tmdate,%s,lastsec) VALUES "
            "(%u,%u,%u,'%s','%s',%d) ON CONFLICT (sta_n, equip_no, yc_no, tmdate) DO UPDATE "
            "SET %s='%s',lastsec=%d;\r\n",
            col, sta, equip, yc, day, lit.c_str(), lastsec, col, lit.c_str(), lastsec);
    case SqlHistoryForms::DayUpsert::Merge:
        break;
    }
    // The one-row USING select names the key to match. Its numbers are cast to int for %d while
    // the insert values stay unsigned, and tmdate is compared as a timestamp on both sides.
    return string_format(
        "MERGE INTO cur_rec AS t USING (SELECT %d AS sta_n, %d AS equip_no, %d AS yc_no, '%s' AS "
        "tmdate) AS u ON (t.sta_n=u.sta_n AND t.equip_no=u.equip_no AND t.yc_no=u.yc_no AND "
        "t.tmdate::timestamp=u.tmdate::timestamp) WHEN NOT MATCHED THEN INSERT "
        "(sta_n,equip_no,yc_no,tmdate,%s,lastsec) VALUES (%u,%u,%u,'%s','%s',%d) WHEN MATCHED "
        "THEN UPDATE SET %s='%s',lastsec=%d;\r\n",
        static_cast<int>(sta), static_cast<int>(equip), static_cast<int>(yc), day, col, sta,
        equip, yc, day, lit.c_str(), lastsec, col, lit.c_str(), lastsec);
}

std::string CurRecPurgeSql(const std::string& beforeText)
{
    // Removes rows older than beforeText; as a single statement it lacks the semicolon and CRLF
    // ending of the batch texts.
    return string_format("Delete From cur_rec WHERE tmdate<'%s'", beforeText.c_str());
}

std::string CurRecSelectSql(const std::string& dayText, unsigned sta, unsigned equip, unsigned yc)
{
    return string_format(
        "SELECT yc_no,data FROM cur_rec WHERE tmdate='%s' and sta_n=%u and equip_no=%u and "
        "yc_no=%u",
        dayText.c_str(), sta, equip, yc);
}

std::string MinMaxDeleteEquipSql(const std::string& dayText, unsigned sta, unsigned equip)
{
    return string_format("Delete From cur_data_day WHERE tmdate='%s' And sta_n=%u And equip_no=%u;\r\n",
                         dayText.c_str(), sta, equip);
}

std::string MinMaxInsertOneSql(const MinMaxColumns& cols, const std::string& dayText, unsigned sta,
                               unsigned equip, unsigned yc, float min, float max, float average)
{
    // %f gives six decimals, so an average of 1.5f is written as 1.500000; the casts match the
    // promotion a variadic call does anyway.
    return string_format(
        "INSERT INTO cur_data_day (tmdate,sta_n,equip_no,yc_no,%s,%s,%s) VALUES "
        "('%s',%u,%u,%u,%f,%f,%f)",
        cols.min.c_str(), cols.max.c_str(), cols.average.c_str(), dayText.c_str(), sta, equip,
        yc, static_cast<double>(min), static_cast<double>(max), static_cast<double>(average));
}

std::string MinMaxInsertSql(const MinMaxColumns& cols, const std::string& dayText, unsigned sta,
                            unsigned equip, unsigned yc, float min, float max, float average)
{
    // The batch form is the single-row text plus a semicolon and CRLF, so both forms share one
    // column order.
    return MinMaxInsertOneSql(cols, dayText, sta, equip, yc, min, max, average) + ";\r\n";
}

std::string MinMaxPurgeSql(const std::string& beforeText)
{
    return string_format("Delete From cur_data_day WHERE tmdate<'%s'", beforeText.c_str());
}

std::string MinMaxDeleteOneSql(const std::string& dayText, unsigned sta, unsigned equip, unsigned yc)
{
    return string_format(
        "Delete From cur_data_day WHERE tmdate='%s' And sta_n=%u And equip_no=%u And yc_no=%u",
        dayText.c_str(), sta, equip, yc);
}
