// The statement texts of the SQL history store (tables cur_rec and cur_data_day, procedure
// add_cur_rec) and the one pure choice of their forms from the server kind. Nothing here
// touches a connection: the writers in datarec_mysql.cpp send these texts. Every value that
// enters a text is a number, a date-time text made by TimeToStr or a hexadecimal literal, so
// no outside text reaches the SQL.
#pragma once

#include <cstddef>
#include <string>

#include "common/dbhold_client.h"

struct DayCurvePoint;

// How the statements are written for one kind of server.
struct SqlHistoryForms {
    enum class DayUpsert { OnDuplicateKey, OnConflict, Merge };

    const char* literalPrefix = "0x";   // binary literal: "0x" (MySQL, DM) or "\x"
    bool bareSampleLiteral = true;      // the per-sample call takes the literal unquoted
    DayUpsert dayUpsert = DayUpsert::OnDuplicateKey;
    bool bareDayLiteral = true;         // the whole-day write takes it unquoted (MySQL only)
    bool queryTimeout = false;          // batch statements get a 120 s time-out
    // A failed statement aborts the whole open transaction (the PostgreSQL family), so the
    // statements before it must be sent again after a rollback.
    bool failureAbortsTransaction = false;
};

// MySQL and DM take "0x" literals, bare in the per-sample call; the others "\x" in quotes.
// Whole days: MySQL upserts with ON DUPLICATE KEY, Kingbase with ON CONFLICT, every other
// server (DM, PostgreSQL, openGauss, GaussDB) with MERGE.
SqlHistoryForms ChooseSqlHistoryForms(const ServerKind& kind);
// The forms of the server a pool client has connected to (MySQL forms before any connection).
SqlHistoryForms ChooseSqlHistoryForms(const CDbhold& pool);

constexpr unsigned kSqlQueryTimeoutSeconds = 120;

// The bytes as upper-case hexadecimal pairs behind the form's prefix, unquoted.
std::string BinaryLiteral(const SqlHistoryForms& forms, const unsigned char* bytes, size_t n);

// "call add_cur_rec(...);\r\n" for one sample; dayText is the day's 00:00:00.
std::string SampleCallSql(const SqlHistoryForms& forms, unsigned sta, unsigned equip, unsigned yc,
                          const std::string& dayText, const DayCurvePoint& point);
// The upsert of one whole day curve into cur_rec; dataColumn is the quoted name of `data`.
std::string DayCurveUpsertSql(const SqlHistoryForms& forms, const std::string& dataColumn,
                              unsigned sta, unsigned equip, unsigned yc,
                              const std::string& dayText, const unsigned char* record,
                              unsigned len);
// The second of the last point of a day curve: the int32 at len - 8, or 0 below 8 bytes.
int DayCurveLastSecond(const unsigned char* record, unsigned len);

std::string CurRecPurgeSql(const std::string& beforeText);
std::string CurRecSelectSql(const std::string& dayText, unsigned sta, unsigned equip, unsigned yc);

// cur_data_day; the columns are the quoted names of `min`, `max` and `average`.
struct MinMaxColumns {
    std::string min, max, average;
};
std::string MinMaxDeleteEquipSql(const std::string& dayText, unsigned sta, unsigned equip);
std::string MinMaxInsertSql(const MinMaxColumns& cols, const std::string& dayText, unsigned sta,
                            unsigned equip, unsigned yc, float min, float max, float average);
std::string MinMaxPurgeSql(const std::string& beforeText);
// The two statements of a single-row replacement (no ";\r\n").
std::string MinMaxDeleteOneSql(const std::string& dayText, unsigned sta, unsigned equip, unsigned yc);
std::string MinMaxInsertOneSql(const MinMaxColumns& cols, const std::string& dayText, unsigned sta,
                               unsigned equip, unsigned yc, float min, float max, float average);
