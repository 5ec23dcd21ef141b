// The database schema on the private fixture server: every table is there (InnoDB,
// utf8mb4) with the keys that upserts need; the statements the gateway and its plug-ins
// send run on it unchanged; keyed upserts replace rather than duplicate; add_cur_rec keeps a
// day curve; texts in Chinese (including characters outside the BMP) come back unchanged.
#include "guide_blocks.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>

using namespace kel::test;

namespace {

// table -> primary key columns in order (empty: the table has no key of its own)
const std::vector<std::pair<std::string, std::vector<std::string>>> kTables = {
    {"equip", {"sta_n", "equip_no"}},
    {"ycp", {"sta_n", "equip_no", "yc_no"}},
    {"yxp", {"sta_n", "equip_no", "yx_no"}},
    {"setparm", {"sta_n", "equip_no", "set_no"}},
    {"triggers", {}},
    {"exproc", {"proc_code"}},
    {"alarmproc", {"proc_code"}},
    {"om_maintenance", {"asset_number", "partnumber"}},
    {"administrator", {"admin_id"}},
    {"admin_auth_group", {"auth_group_id"}},
    {"admin_auth_group_consist", {"auth_group_id", "auth_category", "auth_item_id"}},
    {"admin_equip_group", {"equip_group_id"}},
    {"admin_equip_group_consist", {"equip_group_id", "sta_n", "equip_no_bgn", "equip_no_end"}},
    {"admin_feature_group", {"group_id"}},
    {"admin_timeg", {"tg_id"}},
    {"admin_weekg", {"wg_id"}},
    {"alarmrec", {}},
    {"ycyxevt", {}},
    {"setevt", {}},
    {"sysevt", {}},
    {"yx_rec", {}},
    {"cur_rec", {"sta_n", "equip_no", "yc_no", "tmdate"}},
    {"cur_data_day", {"sta_n", "equip_no", "yc_no", "tmdate"}},
    {"evt_spread", {"case_id"}},
    {"proctimetlist", {"tableid"}},
    {"proctimetable", {}},
    {"procweektable", {"id"}},
    {"procspectable", {}},
    {"exproccmd", {}},
    {"rpt_snapshot_templ", {"templ_id"}},
    {"rpt_snapshot_rec", {}},
    {"subsidiary", {"subsidiaryno"}},
    {"acs_drgrdrcd", {}},
    {"workstation", {"sta_n"}},
    {"smsreqlist", {"reqid"}},
    {"smsreqcont", {"reqid", "seq"}},
};

// Truncates every table named in kTables, so SetUp and TearDown leave each of those tables empty.
// A table that the schema has but kTables lacks keeps its rows from one test to the next. The
// backticks around the name let a table named by a reserved word still parse.
void emptyAll(TestDb& db) {
  for (const auto& [table, key] : kTables) db.exec("TRUNCATE TABLE `" + table + "`");
}

// Puts sep between parts and nowhere else: {"a","b","c"} with "," gives "a,b,c", a single part
// gives that part, and no parts give an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

// An upsert as the remote-station driver prepares it: every column bound, the key columns
// first, every other column updated on a duplicate key.
std::string upsert(const std::string& table, const std::vector<std::string>& columns,
                   size_t keyCount) {
  // marks holds one "?" per column for VALUES. updates holds "col=?" only for the columns from
  // keyCount on, so key columns are bound once and never rewritten. For table t, columns {a,b,c}
  // and keyCount 1 the result is "INSERT INTO t (a,b,c) VALUES (?,?,?) ON DUPLICATE KEY UPDATE
  // b=?, c=?". keyCount must stay below the column count, or nothing follows UPDATE.
  std::vector<std::string> marks(columns.size(), "?"), updates;
  for (size_t i = keyCount; i < columns.size(); ++i) updates.push_back(columns[i] + "=?");
  // The placeholders come in this order: all columns, then the non-key columns again. upsertParams
  // builds its values in the same order.
  return "INSERT INTO " + table + " (" + join(columns, ",") + ") VALUES (" + join(marks, ",") +
         ") ON DUPLICATE KEY UPDATE " + join(updates, ", ");
}

// The column lists of those upserts: every column the stations' configuration fills.
const std::vector<std::string> kEquipColumns = {
    "sta_n", "equip_no", "equip_nm", "acc_cyc", "related_pic", "proc_advice", "out_of_contact",
    "contacted", "event_wav", "communication_drv", "local_addr", "remote_addr", "equip_addr",
    "communication_param", "communication_time_param", "raw_equip_no", "`option`", "attrib",
    "alarm_scheme", "val_trait", "building_id", "floor_id", "bms_area", "equiptype_id",
    "equipsubtype_id"};
// The first three columns are the ycp primary key, in the order kTables gives, which upsert(…, 3)
// relies on. `precision`, like `option` in the equip list, carries backticks because it is a
// reserved word and would not parse bare.
const std::vector<std::string> kYcColumns = {
    "sta_n", "equip_no", "yc_no", "yc_nm", "unit", "mapping", "yc_min", "yc_max", "physic_min",
    "physic_max", "val_min", "val_max", "restore_min", "restore_max", "`precision`", "safe_bgn",
    "safe_end", "alarm_acceptable_time", "restore_acceptable_time", "alarm_repeat_time",
    "val_trait", "enumerate", "main_instruction", "minor_instruction", "lvl_level",
    "alarm_scheme", "outmin_evt", "outmax_evt", "related_pic", "proc_advice", "wave_file",
    "curve_rcd", "set_no", "building_id", "floor_id", "bms_area"};
// The key sta_n, equip_no, yx_no comes first, matching the keyCount of 3 that the upserts pass.
// Every other column gets "1" unless a test supplies a value.
const std::vector<std::string> kYxColumns = {
    "sta_n", "equip_no", "yx_no", "yx_nm", "inversion", "alarm_scheme", "level_d", "level_r",
    "safe_bgn", "safe_end", "alarm_acceptable_time", "restore_acceptable_time",
    "alarm_repeat_time", "related_pic", "evt_01", "evt_10", "main_instruction",
    "minor_instruction", "proc_advice_r", "proc_advice_d", "wave_file", "initval", "val_trait",
    "set_no_r", "set_no_d", "building_id", "floor_id", "bms_area"};
// Same layout for setparm: its three key columns first, then the columns that are rewritten on a
// duplicate key.
const std::vector<std::string> kSetparmColumns = {
    "sta_n", "equip_no", "set_no", "set_nm", "set_type", "main_instruction",
    "minor_instruction", "record", "action", "value", "reactive_time"};

// Parameters for an upsert: the given leading values, "1" for every other column, and the
// non-key values repeated for the update part.
std::vector<Value> upsertParams(size_t columns, size_t keyCount, std::vector<Value> leading) {
  // leading supplies the first values in column order, so its first keyCount entries must be the
  // key values.
  std::vector<Value> values = std::move(leading);
  // Pads to the column count with "1". A leading list longer than columns would be cut down to
  // that count.
  values.resize(columns, std::string("1"));
  std::vector<Value> params = values;
  // Appends the non-key values a second time for the UPDATE placeholders. With 4 columns, keyCount
  // 2 and leading {"1","5"}, values becomes {"1","5","1","1"} and params becomes
  // {"1","5","1","1","1","1"}: six entries for four VALUES marks plus two update marks.
  params.insert(params.end(), values.begin() + static_cast<long>(keyCount), values.end());
  return params;
}

// One entry of the gateway list: the SQL text and the values bound to its "?" marks. An empty
// params list runs the text as written.
struct Statement {
  std::string sql;
  std::vector<Value> params;
};

// Builds one 8-byte curve point: the four bytes of the second, then the four bytes of the float,
// both in host byte order. The test's own example: second 3723 gives 8B0E0000 and 1.5f gives
// 0000C03F.
std::string pointBytes(int32_t second, float value) {
  std::string p(8, '\0');
  std::memcpy(p.data(), &second, 4);  // the platforms here are little-endian
  std::memcpy(p.data() + 4, &value, 4);
  return p;
}

// Turns bytes into uppercase hex, two digits per byte with the high half first, so byte 0x8B
// becomes "8B" and an empty string stays empty. The result goes after "0x" in SQL literals.
std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps c >> 4 within 0..15 for bytes of 0x80 and above, where a
  // signed char would give a negative index.
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// The call as the sample writer sends it: a bare hexadecimal literal, CR LF at the end.
std::string addCurRecCall(int yc, const std::string& day, int32_t second, float value) {
  // For point 1, a given day, second 3723 and 1.5f, the text is "call add_cur_rec(1,1,1,'<day>
  // 00:00:00',0x8B0E00000000C03F,3723);\r\n". sta_n and equip_no are fixed at 1, midnight is
  // appended to the day, and the second appears both inside the point and as the last argument.
  return "call add_cur_rec(1,1," + std::to_string(yc) + ",'" + day + " 00:00:00',0x" +
         hexOf(pointBytes(second, value)) + "," + std::to_string(second) + ");\r\n";
}

// The seconds of a stored day curve, in stored order.
std::vector<int32_t> seconds(const std::string& data) {
  // Reads only the first four bytes of each 8-byte point, so a 16-byte curve yields two seconds.
  std::vector<int32_t> out;
  // Testing i + 8 <= size keeps memcpy inside the buffer. A tail shorter than 8 bytes is ignored,
  // and an empty curve gives an empty vector.
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    int32_t s;
    // memcpy is used instead of a pointer cast because the curve bytes carry no alignment for
    // int32_t.
    std::memcpy(&s, data.data() + i, 4);
    out.push_back(s);
  }
  return out;
}

// Google Test builds a fresh fixture for each test, so each test gets its own TestDb. Tables are
// emptied both before and after, so a failed test leaves no rows for the next one.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override { emptyAll(db); }
  void TearDown() override { emptyAll(db); }
  TestDb db;
};

}  // namespace

TEST_F(Schema, FixtureServerIsUpWithEveryTableAndTheProcedure) {
  // The server must identify itself as MariaDB, and the connection must be on the database named
  // by the test environment rather than on another schema of the server.
  EXPECT_NE(db.scalar("SELECT VERSION()")->find("MariaDB"), std::string::npos);
  EXPECT_EQ(db.scalar("SELECT DATABASE()"), testDbEnv().name);

  std::set<std::string> expected;
  for (const auto& [table, key] : kTables) expected.insert(table);
  std::set<std::string> found;
  // Reads every table of the current database, not just those in kTables. An extra table with
  // another engine or collation therefore fails too, though an extra table on its own is not
  // reported.
  for (const Row& r : db.query("SELECT TABLE_NAME, ENGINE, TABLE_COLLATION FROM "
                               "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()")) {
    found.insert(*r[0]);
    EXPECT_EQ(r[1], "InnoDB") << *r[0];
    // rfind with start 0 is a prefix test: the collation must begin with "utf8mb4_", whichever
    // utf8mb4 collation it is.
    EXPECT_EQ(r[2]->rfind("utf8mb4_", 0), 0u) << *r[0] << " " << *r[2];
  }
  // Reports each listed table that the query did not return.
  for (const std::string& t : expected) EXPECT_TRUE(found.count(t)) << "missing table " << t;

  // No text column falls back to a 3-byte character set.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                      "DATABASE() AND CHARACTER_SET_NAME IS NOT NULL AND "
                      "CHARACTER_SET_NAME <> 'utf8mb4'"),
            "0");
  // Exactly one stored procedure named add_cur_rec must exist in this database; the curve tests
  // below call it.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = "
                      "DATABASE() AND ROUTINE_NAME = 'add_cur_rec' AND ROUTINE_TYPE = 'PROCEDURE'"),
            "1");
}

// For each table, compares the columns of the index named PRIMARY, in SEQ_IN_INDEX order, with
// kTables. A wrong column order fails as well as a missing column. A keyless table yields an empty
// list that matches {}, so adding a primary key there fails too. Other unique indexes are neither
// read nor required here.
TEST_F(Schema, EveryTableHasTheKeyItsUpsertsAndLookupsRelyOn) {
  for (const auto& [table, key] : kTables) {
    std::vector<std::string> columns;
    for (const Row& r : db.query("SELECT COLUMN_NAME FROM information_schema.STATISTICS WHERE "
                                 "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND "
                                 "INDEX_NAME = 'PRIMARY' ORDER BY SEQ_IN_INDEX",
                                 {table})) {
      columns.push_back(*r[0]);
    }
    // The table name is streamed so that a failure shows which table differs.
    EXPECT_EQ(columns, key) << table;
  }
}

// Each statement as a module of the gateway sends it (identifiers quoted where the module
// quotes them). A missing column, a reserved word left bare or a wrong type fails here.
TEST_F(Schema, TheStatementsOfTheGatewayRunOnIt) {
  // The midnight used as tmdate in the history statements below, so the cur_rec and cur_data_day
  // rows they write and read line up.
  const std::string day = "2024-05-06 00:00:00";
  // Statements run in list order and depend on earlier ones. The upserts create equipment 1 and
  // its points, which later reads, updates and the renumbering use, and the closing deletes remove
  // them. In the administrator row, the C++ text "'\\\\'" becomes the SQL literal '\\', which
  // stores one backslash.
  const std::vector<Statement> statements = {
      // configuration written by the remote-station driver (fills every point column)
      {upsert("equip", kEquipColumns, 2),
       upsertParams(kEquipColumns.size(), 2,
                    {"1", "1", "配电柜", "0", "a.png", "检查网络连接或", "通信中断", "通信恢复",
                     "EQ1.wav", "libfarstation.so", "6000", "7", "0", "", "1000/4", "5",
                     R"({"type":"door"})"})},
      {upsert("ycp", kYcColumns, 3), upsertParams(kYcColumns.size(), 3, {"1", "1", "1", "温度"})},
      {upsert("yxp", kYxColumns, 3), upsertParams(kYxColumns.size(), 3, {"1", "1", "1", "门磁"})},
      {upsert("setparm", kSetparmColumns, 3),
       upsertParams(kSetparmColumns.size(), 3, {"1", "1", "1", "开门", "X", "SETX", "1"})},
      {"SET @nEquipAddr = -1;", {}},
      {"UPDATE equip SET equip_addr = @nEquipAddr := @nEquipAddr + 1  WHERE sta_n=1 AND "
       "communication_drv='libfarstation.so' AND local_addr='6000' AND remote_addr='7';",
       {}},
      {"SET @nYCIndex = -1;", {}},
      {"UPDATE ycp,  (SELECT @nYCIndex := @nYCIndex + 1 AS sortno, ycp.sta_n, ycp.equip_no, "
       "yc_no    FROM ycp    INNER JOIN equip ON ycp.sta_n=equip.sta_n And "
       "ycp.equip_no=equip.equip_no    WHERE equip.sta_n=1 AND "
       "equip.communication_drv='libfarstation.so' AND equip.local_addr='6000' AND "
       "equip.remote_addr='7'    ORDER BY ycp.sta_n, ycp.equip_no, yc_no  ) AS ycpsort  SET "
       "minor_instruction = ycpsort.sortno  WHERE ycp.sta_n=ycpsort.sta_n AND "
       "ycp.equip_no=ycpsort.equip_no AND ycp.yc_no=ycpsort.yc_no;",
       {}},
      {"INSERT INTO triggers (sta_n,iequip_no,iycyx_no,iycyx_type,delay,oequip_no,oycyx_no,"
       "oycyx_type,value,oorder) VALUES (1,1,1,'c',0,1,1,'X','1',1),(1,1,1,'C',500,1,1,'X','0',2)",
       {}},
      {"INSERT INTO exproc (proc_code,proc_name,proc_module,proc_parm,required) VALUES "
       "(1,'web','libwebface.so','{}',NULL),(2,'web2','libwebface.so','{}',2)",
       {}},
      {"INSERT INTO alarmproc (proc_code,proc_name,proc_module,proc_parm) VALUES "
       "(4,'sms','libalertdial.so','{}')",
       {}},
      {"INSERT INTO evt_spread VALUES (1,'停电','E(1,7,0)','X(1,7,1);X(1,7,2)')", {}},
      {"INSERT INTO admin_auth_group VALUES (1,'管理员',1)", {}},
      {"INSERT INTO admin_auth_group_consist VALUES (1,1,10,7),(1,3,20,1)", {}},
      {"INSERT INTO admin_equip_group VALUES (10)", {}},
      {"INSERT INTO admin_equip_group_consist VALUES (10,1,1,100)", {}},
      {"INSERT INTO admin_feature_group VALUES (20,'全部','[\"/scene/main.xml\"]')", {}},
      {"INSERT INTO administrator (admin_id,dept_id,administrator,pwd,fullname,auth_group_id,"
       "entry,duty_id,acklevel,valid_bgn,valid_end,work_tp,telphone,mobile,email,imessage) "
       "VALUES ('1',1,'admin','ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef','张三',1,'\\\\',300,2,"
       "'2024-01-01 00:00:00',NULL,0,'010','13800000000','a@b.c','')",
       {}},

      // the core: equipment, points, commands, linkage, guard persistence
      {"SELECT sta_n,equip_no,equip_nm,communication_drv,local_addr,remote_addr,equip_addr,"
       "related_pic,proc_advice,out_of_contact,contacted,alarm_scheme,val_trait FROM equip "
       "WHERE equip_no=1 ORDER BY sta_n, equip_no",
       {}},
      {"SELECT yc_no,yc_nm,unit,mapping,yc_min,yc_max,physic_min,physic_max,val_min,val_max,"
       "restore_min,restore_max,`precision`,safe_bgn,safe_end,alarm_acceptable_time,"
       "restore_acceptable_time,alarm_repeat_time,val_trait,enumerate,main_instruction,"
       "minor_instruction,lvl_level,alarm_scheme,outmin_evt,outmax_evt,related_pic,proc_advice,"
       "curve_rcd,set_no FROM ycp WHERE sta_n=1 and equip_no=1 ORDER BY yc_no",
       {}},
      {"SELECT yx_no,yx_nm,inversion,alarm_scheme,level_d,level_r,safe_bgn,safe_end,"
       "alarm_acceptable_time,restore_acceptable_time,alarm_repeat_time,related_pic,evt_01,"
       "evt_10,main_instruction,minor_instruction,proc_advice_r,proc_advice_d,initval,val_trait,"
       "set_no_r,set_no_d FROM yxp WHERE sta_n=1 and equip_no=1 ORDER BY yx_no",
       {}},
      {"SELECT sta_n,equip_no,set_no,set_nm,set_type,main_instruction,minor_instruction,record,"
       "action,value,reactive_time FROM setparm WHERE sta_n=1 and equip_no=1 ORDER BY set_no",
       {}},
      {"SELECT sta_n,iequip_no,iycyx_no,iycyx_type,delay,oequip_no,oycyx_no,oycyx_type,value "
       "FROM triggers WHERE sta_n=1 and iequip_no=1 ORDER BY iycyx_no, iycyx_type, oorder",
       {}},
      {"UPDATE equip SET val_trait = (val_trait | 8) WHERE sta_n=1 And equip_no=1", {}},
      {"UPDATE equip SET val_trait = (val_trait & (~8)) WHERE sta_n=1 And equip_no=1", {}},

      // plug-in rows
      {"SELECT proc_code,proc_module,proc_name,required FROM exproc ORDER BY proc_code", {}},
      {"SELECT A.proc_code,A.proc_module,A.proc_name,A.required, COUNT(1) AS instances FROM "
       "exproc A INNER JOIN exproc B ON A.proc_module=B.proc_module WHERE A.proc_code=2 GROUP "
       "BY A.proc_code",
       {}},
      {"SELECT proc_code,proc_module,proc_name FROM alarmproc ORDER BY proc_code", {}},
      {"SELECT A.proc_code,A.proc_module,A.proc_name, COUNT(1) AS instances FROM alarmproc A "
       "INNER JOIN alarmproc B ON A.proc_module=B.proc_module WHERE A.proc_code=4 GROUP BY "
       "A.proc_code",
       {}},
      {"SELECT proc_code,proc_name,proc_module,proc_parm FROM exproc WHERE proc_code=1", {}},
      {"SELECT proc_code,proc_name,proc_module,proc_parm FROM exproc WHERE proc_module=? "
       "ORDER BY proc_code",
       {"libwebface.so"}},
      {"SELECT proc_code,proc_name,proc_module,proc_parm FROM alarmproc WHERE proc_module=? "
       "ORDER BY proc_code",
       {"libalertdial.so"}},

      // accounts and rights, the core's and the alarm plug-in's readings
      {"SELECT dept_id,admin_id,administrator,pwd,fullname,`administrator`.auth_group_id,entry,"
       "duty_id,acklevel,valid_bgn,valid_end,work_tp FROM `administrator`, admin_auth_group "
       "WHERE `administrator`.auth_group_id=admin_auth_group.auth_group_id ORDER BY "
       "dept_id,admin_id",
       {}},
      {"SELECT auth_group_id,auth_group_nm,admin_role FROM admin_auth_group ORDER BY "
       "auth_group_id",
       {}},
      {"SELECT auth_group_id,auth_item_attrib,admin_equip_group.equip_group_id,sta_n,"
       "equip_no_bgn,equip_no_end FROM admin_auth_group_consist,admin_equip_group,"
       "admin_equip_group_consist WHERE auth_item_id=admin_equip_group.equip_group_id And "
       "admin_equip_group.equip_group_id=admin_equip_group_consist.equip_group_id And "
       "auth_category=1 And auth_group_id=1 ORDER BY admin_equip_group_consist.equip_group_id",
       {}},
      {"SELECT auth_group_id,auth_item_attrib,group_id,group_nm,items FROM "
       "admin_auth_group_consist,admin_feature_group WHERE auth_item_id=group_id And "
       "auth_category=3 And auth_group_id=1 ORDER BY group_id",
       {}},
      {"SELECT dept_id,admin_id,administrator,telphone,mobile,email,imessage,acklevel,"
       "auth_group_id,duty_id,valid_bgn,valid_end FROM administrator ORDER BY dept_id,admin_id",
       {}},
      {"UPDATE `administrator` SET pwd=? WHERE `administrator`=?",
       {"bcdefghijklmnopqrstuvwxyzABCDEFG", "admin"}},
      // the alarm plug-in's duty roster, its own row and its alarm records
      {"INSERT INTO admin_timeg VALUES (1,'夜班','2000-01-01 22:00:00','2000-01-01 06:00:00')", {}},
      {"INSERT INTO admin_weekg VALUES (44,'值班',1,1,1,1,1,0,0)", {}},
      {"SELECT tg_id,tg_name,tg_bgn,tg_end FROM admin_timeg ORDER BY tg_id", {}},
      {"SELECT wg_id,wg_name,mon,tue,wed,thu,fri,sat,sun FROM admin_weekg ORDER BY wg_id", {}},
      {"SELECT proc_code,proc_name,proc_module,proc_parm FROM alarmproc WHERE proc_code=?", {"4"}},
      {"INSERT INTO alarmrec (proc_name, `administrator`, `event`, `time`, `comment`) VALUES "
       "(?, ?, ?, ?, ?)",
       {"sms", "张三", "10:00  配电柜通信中断", "2024-05-06 10:00:05", "报警成功"}},
      // the web plug-in's equipment view and maintenance counters
      {"SELECT sta_n,equip_no,equip_nm,`option` FROM equip WHERE equip_no=? ORDER BY sta_n, equip_no",
       {"1"}},
      {"INSERT INTO om_maintenance (asset_number, partnumber, accumulativedatasrc, maintscheme) "
       "VALUES (?, ?, ?, ?)",
       {"A-01", "P1", R"({"type":1,"obj":{"equip_no":1,"yc_no":1}})", "3"}},
      {"SELECT asset_number,partnumber,accumulativedatasrc FROM om_maintenance WHERE "
       "(maintscheme & ?)>0",
       {"2"}},
      {"UPDATE om_maintenance SET accumulative=? WHERE asset_number=? And partnumber=?",
       {"4294967295", "A-01", "P1"}},

      // events: the store's inserts, confirmations, the purge and the readers
      {"INSERT INTO sysevt (sta_n, `event`, `time`, lvl_level) VALUES (?, ?, ?, ?)",
       {"1", "启动监控", "2024-05-06 10:00:00", "1"}},
      {"INSERT INTO setevt (sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, `operator`) "
       "VALUES (?, ?, ?, ?, ?, ?, ?)",
       {"1", "1", "1", "X", "开门成功", "2024-05-06 10:00:01", "admin"}},
      {"INSERT INTO ycyxevt (sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, lvl_level) "
       "VALUES (?, ?, ?, ?, ?, ?, ?)",
       {"1", "1", "0", "E", "配电柜通信中断", "2024-05-06 10:00:02", "3"}},
      {"INSERT INTO yx_rec (equip_no, yx_no, `value`, `time`) VALUES (?, ?, ?, ?)",
       {"1", "1", "255", "2024-05-06 10:00:03"}},
      {"UPDATE sysevt SET `administrator`='张三', proc_rec='已处理', "
       "timeproc='2024-05-06 10:05:00', proc_flag=-2147483648 WHERE sta_n=1 And "
       "`event`='启动监控' And `time`='2024-05-06 10:00:00'",
       {}},
      {"UPDATE ycyxevt SET `administrator`='张三', proc_sort='7', proc_rec='已处理', "
       "timeproc='2024-05-06 10:05:00', proc_flag=-1 WHERE sta_n=1 And equip_no=1 And "
       "ycyx_no=0 And ycyx_type='E' And `time`='2024-05-06 10:00:02'",
       {}},
      {"SELECT sta_n,equip_no FROM ycyxevt WHERE sta_n=1 And equip_no=1 And ycyx_no=0 And "
       "ycyx_type='E' And `time`>='2024-05-06 00:00:00' And `time`<='2024-05-06 23:59:59' And "
       "`event`='配电柜通信中断'",
       {}},
      {"SELECT `time` FROM ycyxevt WHERE sta_n=1 And equip_no=1 And ycyx_no=0 And "
       "ycyx_type='E' And lvl_level=3 And timeproc IS NULL And `time`>='2024-05-06 09:00:00' "
       "And `time`<='2024-05-06 11:00:00' ORDER BY `time`",
       {}},
      {"(SELECT `time`, `value` FROM yx_rec WHERE equip_no=1 AND yx_no=1 AND "
       "`time`<='2024-05-06 10:30:00' ORDER BY `time` DESC LIMIT 1) UNION ALL (SELECT `time`, "
       "`value` FROM yx_rec WHERE equip_no=1 AND yx_no=1 AND `time`>'2024-05-06 10:30:00' AND "
       "`time`<='2024-05-06 12:00:00' ORDER BY `time` LIMIT 1)",
       {}},
      {"SELECT case_id,case_nm,case_cause,case_outcome FROM evt_spread ORDER BY case_id", {}},
      {"Delete From `ycyxevt` WHERE `time`<'2024-01-01 00:00:00'", {}},
      {"Delete From `setevt` WHERE `time`<'2024-01-01 00:00:00'", {}},
      {"Delete From `sysevt` WHERE `time`<'2024-01-01 00:00:00'", {}},
      {"Delete From `yx_rec` WHERE `time`<'2023-01-01 00:00:00'", {}},

      // history: samples, whole days, statistics, purges, the web plug-in's readers
      {addCurRecCall(1, "2024-05-06", 3723, 1.5f), {}},
      {"SELECT yc_no,data FROM cur_rec WHERE tmdate='" + day +
           "' and sta_n=1 and equip_no=1 and yc_no=1",
       {}},
      {"INSERT INTO cur_rec (sta_n,equip_no,yc_no,tmdate,`data`,lastsec) VALUES "
       "(1,1,2,'" + day + "',0x8B0E00000000C03F,3723) ON DUPLICATE KEY UPDATE "
       "`data`=0x8B0E00000000C03F,lastsec=3723;\r\n",
       {}},
      {"SELECT tmdate, data FROM cur_rec WHERE tmdate>='2024-05-01 00:00:00' and "
       "tmdate<'2024-05-08 00:00:00' and sta_n=1 and equip_no=1 and yc_no=1 ORDER BY tmdate",
       {}},
      {"Delete From cur_data_day WHERE tmdate='" + day + "' And sta_n=1 And equip_no=1;\r\n", {}},
      {"INSERT INTO cur_data_day (tmdate,sta_n,equip_no,yc_no,`min`,`max`,`average`) VALUES "
       "('" + day + "',1,1,1,0.500000,2.000000,1.250000);\r\n",
       {}},
      {"SELECT tmdate,`min`,`max`,`average` FROM cur_data_day WHERE tmdate>='2024-05-01 "
       "00:00:00' and tmdate<'2024-05-08 00:00:00' and sta_n=1 and equip_no=1 and yc_no=1 "
       "ORDER BY tmdate",
       {}},
      {"Delete From cur_rec WHERE tmdate<'2023-01-01 00:00:00'", {}},
      {"Delete From cur_data_day WHERE tmdate<'2022-01-01 00:00:00'", {}},

      // the timed-task scheduler's tables, the snapshot and status-report processors
      {"INSERT INTO proctimetlist VALUES (1,'工作日')", {}},
      {"INSERT INTO proctimetable VALUES (1,'08:00:00','0:0:5',0,'开灯','1')", {}},
      {"INSERT INTO procweektable VALUES (1,1,1,1,1,1,NULL,NULL)", {}},
      {"INSERT INTO procspectable VALUES ('圣诞','12-25',1)", {}},
      {"INSERT INTO exproccmd VALUES (7,'快照','SNAPSHOT','{\"templ_id\":1}','')", {}},
      {"SELECT tableid,tablename FROM proctimetlist ORDER BY tableid", {}},
      {"SELECT `time`,timedur,settp,`task`,`value` FROM proctimetable WHERE tableid=? ORDER BY `time`",
       {"1"}},
      {"SELECT sta_n,equip_no,set_no,set_nm,main_instruction,minor_instruction FROM setparm WHERE "
       "set_nm=? ORDER BY set_no",
       {"开灯"}},
      {"SELECT proc_code,cmd_nm,main_instruction,minor_instruction,`value` FROM exproccmd WHERE "
       "cmd_nm=? ORDER BY proc_code",
       {"快照"}},
      {"SELECT mon,tues,wed,thurs,fri,sat,sun FROM procweektable ORDER BY `id`", {}},
      {"SELECT datename,`date`,tableid FROM procspectable ORDER BY `date`", {}},
      {"SELECT sta_n,equip_no,equip_nm,out_of_contact,contacted FROM equip ORDER BY sta_n, equip_no", {}},
      {"SELECT yc_no,yc_nm,val_min,val_max,`precision`,val_trait,lvl_level,alarm_scheme,outmin_evt,"
       "outmax_evt,set_no FROM ycp WHERE sta_n=? and equip_no=? ORDER BY yc_no",
       {"1", "1"}},
      {"SELECT yx_no,yx_nm,inversion,alarm_scheme,level_d,level_r,evt_01,evt_10,set_no_r,set_no_d "
       "FROM yxp WHERE sta_n=? and equip_no=? ORDER BY yx_no",
       {"1", "1"}},
      {"INSERT INTO rpt_snapshot_templ VALUES (1,'日报','[[{\"cell\":\"A1\"}]]')", {}},
      {"SELECT templ_id,templ_name,`template` FROM rpt_snapshot_templ WHERE templ_id=? ORDER BY "
       "templ_id",
       {"1"}},
      {"INSERT INTO `rpt_snapshot_rec` (templ_id, tmdate, rec, onduty) VALUES (?, ?, ?, ?)",
       {"1", "2024-05-06 10:15:00", "[[{\"cell\":\"A1\"}]]", "张三"}},

      // drivers and processors reading their equipment
      {"SELECT sta_n,equip_no,equip_nm,acc_cyc,local_addr,remote_addr,equip_addr,"
       "communication_param,communication_time_param,`option` FROM equip WHERE sta_n=1 and "
       "communication_drv='libmockfeed.so' ORDER BY sta_n, equip_no",
       {}},
      {"SELECT yc_no,mapping,yc_min,yc_max,physic_min,physic_max,val_min,val_max,val_trait,"
       "main_instruction,minor_instruction,lvl_level FROM ycp WHERE sta_n=1 and equip_no=1 "
       "ORDER BY yc_no",
       {}},
      {"SELECT yx_no,level_r,level_d,inversion,main_instruction,minor_instruction FROM yxp "
       "WHERE sta_n=1 and equip_no=1 ORDER BY yx_no",
       {}},
      {"UPDATE ycp SET minor_instruction='12.50' WHERE sta_n=1 And equip_no=1 And yc_no=1", {}},
      {"UPDATE yxp SET minor_instruction='1' WHERE sta_n=1 And equip_no=1 And yx_no=1", {}},
      {"SELECT sta_n,equip_no,equip_nm,`option` FROM equip ORDER BY sta_n, equip_no", {}},
      {"SELECT yc_no,yc_nm,unit,val_min,val_max,`precision`,val_trait,enumerate,lvl_level,"
       "alarm_scheme,outmin_evt,outmax_evt,set_no,curve_rcd FROM ycp WHERE sta_n=1 and "
       "equip_no=1 ORDER BY yc_no",
       {}},
      {"SELECT sta_n,equip_no,equip_nm,acc_cyc,local_addr,remote_addr,equip_addr,"
       "communication_param,communication_time_param,`option`,val_trait,proc_advice,"
       "out_of_contact,contacted,attrib,alarm_scheme,equiptype_id,equipsubtype_id,"
       "IF(JSON_VALID(`option`) AND JSON_UNQUOTE(JSON_EXTRACT(`option`, '$.type'))='door', "
       "true, false) AS isdoorguard FROM equip WHERE sta_n=1 and "
       "communication_drv='libfarstation.so' GROUP BY sta_n,equip.equip_no ORDER BY "
       "sta_n,equip.equip_no",
       {}},
      {"SELECT yc_no, yc_nm, lvl_level, val_max, val_min, val_trait,alarm_acceptable_time, "
       "restore_acceptable_time, alarm_repeat_time,alarm_scheme, curve_rcd, outmax_evt, "
       "outmin_evt,restore_max, restore_min, `precision`, safe_bgn, safe_end,proc_advice, "
       "bms_area, related_pic, set_no, wave_file FROM ycp WHERE sta_n=1 and equip_no=1 ORDER BY "
       "yc_no",
       {}},
      {"SELECT yx_no, yx_nm, evt_01, evt_10, level_d, level_r,safe_bgn,safe_end,"
       "alarm_acceptable_time, restore_acceptable_time, alarm_repeat_time,alarm_scheme, "
       "val_trait, proc_advice_d, proc_advice_r, bms_area,initval, related_pic, set_no_d, "
       "set_no_r, wave_file FROM yxp WHERE sta_n=1 and equip_no=1 ORDER BY yx_no",
       {}},
      {"SELECT sta_n,equip_no,equip_nm,acc_cyc,out_of_contact,contacted,attrib,alarm_scheme,"
       "val_trait,related_pic,proc_advice,event_wav,equiptype_id,equipsubtype_id FROM equip "
       "WHERE sta_n=1 And communication_drv='libfarstation.so' And local_addr='6000' And "
       "remote_addr='7' ORDER BY sta_n, equip_no",
       {}},
      {"SELECT sta_n,equip_no,set_no,set_nm,main_instruction,minor_instruction,value FROM "
       "setparm WHERE set_nm=? ORDER BY sta_n,equip_no,set_no",
       {"开门"}},
      {"SELECT sta_n,equip_no,equip_nm FROM equip WHERE equip_nm=?", {"配电柜"}},
      {"SELECT sta_n,equip_no,yc_no,yc_nm FROM ycp WHERE yc_nm=?", {"温度"}},
      {"SELECT sta_n,equip_no,equip_nm,val_trait,out_of_contact,contacted,attrib,alarm_scheme,"
       "equiptype_id,equipsubtype_id FROM equip ORDER BY sta_n, equip_no",
       {}},
      {"DELETE ycp from ycp INNER JOIN equip ON ycp.sta_n=equip.sta_n And "
       "ycp.equip_no=equip.equip_no WHERE equip.equip_no=1;",
       {}},
      {"DELETE yxp from yxp INNER JOIN equip ON yxp.sta_n=equip.sta_n And "
       "yxp.equip_no=equip.equip_no WHERE equip.equip_no=1;",
       {}},
      {"DELETE setparm from setparm INNER JOIN equip ON setparm.sta_n=equip.sta_n And "
       "setparm.equip_no=equip.equip_no WHERE equip.equip_no=1;",
       {}},
      {"DELETE from equip WHERE equip.equip_no=1;", {}},
  };
  // Every statement goes through the single connection of db, which the user variables set by SET
  // need in order to reach the next UPDATE. Only the absence of an error is checked, never the
  // rows returned or the counts changed. EXPECT rather than ASSERT lets the loop continue, and the
  // failing SQL is printed with the failure.
  for (const Statement& s : statements) {
    EXPECT_NO_THROW(db.exec(s.sql, s.params)) << s.sql;
  }
}

TEST_F(Schema, KeyedUpsertsReplaceTheRowAndRenumberingGivesDensePositions) {
  // Two equipment of one station, written twice, as a station that uploads its
  // configuration again: one row per key, the later values kept.
  const std::string equipSql = upsert("equip", kEquipColumns, 2);
  // Built once and reused for every write, as a driver reuses a prepared statement text.
  const std::string ycSql = upsert("ycp", kYcColumns, 3);
  // Two passes over the same keys. The second name must win, so the second pass has to update
  // rather than insert.
  for (const char* name : {"旧名", "新名"}) {
    // Equipment 12 is written before 10, and points 3, 1, 2 out of order, so the dense numbering
    // below must come from ordering, not from insert order.
    for (const char* e : {"12", "10"}) {
      // Of the 13 leading values, communication_drv, local_addr and remote_addr are set so that
      // both equipment match the WHERE clauses of the renumbering.
      db.exec(equipSql, upsertParams(kEquipColumns.size(), 2,
                                     {"1", e, name, "0", "", "", "", "", "", "libfarstation.so",
                                      "6000", "7", "0"}));
      for (const char* y : {"3", "1", "2"}) {
        db.exec(ycSql, upsertParams(kYcColumns.size(), 3, {"1", e, y, name}));
      }
    }
  }
  // Two rows, both carrying the second pass's name: each repeat hit the key and updated the row.
  EXPECT_EQ(db.query("SELECT equip_no, equip_nm FROM equip ORDER BY equip_no"),
            (Rows{{"10", "新名"}, {"12", "新名"}}));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ycp WHERE yc_nm = '新名'"), "6");
  // 2 equipment × 3 points gives 6 rows in total, all carrying the later name.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ycp"), "6");

  // Starting at -1 makes the first assigned position 0.
  db.exec("SET @nEquipAddr = -1;");
  // This UPDATE has no ORDER BY; the check below still requires equipment 10 to get 0 and
  // equipment 12 to get 1.
  db.exec("UPDATE equip SET equip_addr = @nEquipAddr := @nEquipAddr + 1  WHERE sta_n=1 AND "
          "communication_drv='libfarstation.so' AND local_addr='6000' AND remote_addr='7';");
  db.exec("SET @nYCIndex = -1;");
  // The derived table numbers the station's points in sta_n, equip_no, yc_no order. It then joins
  // back on those three key columns to write each number into minor_instruction.
  db.exec("UPDATE ycp,  (SELECT @nYCIndex := @nYCIndex + 1 AS sortno, ycp.sta_n, ycp.equip_no, "
          "yc_no    FROM ycp    INNER JOIN equip ON ycp.sta_n=equip.sta_n And "
          "ycp.equip_no=equip.equip_no    WHERE equip.sta_n=1 AND "
          "equip.communication_drv='libfarstation.so' AND equip.local_addr='6000' AND "
          "equip.remote_addr='7'    ORDER BY ycp.sta_n, ycp.equip_no, yc_no  ) AS ycpsort  SET "
          "minor_instruction = ycpsort.sortno  WHERE ycp.sta_n=ycpsort.sta_n AND "
          "ycp.equip_no=ycpsort.equip_no AND ycp.yc_no=ycpsort.yc_no;");
  EXPECT_EQ(db.query("SELECT equip_no, equip_addr FROM equip ORDER BY equip_no"),
            (Rows{{"10", "0"}, {"12", "1"}}));
  // Numbering runs across the whole station, not per equipment: equipment 10's points 1, 2, 3 take
  // 0, 1, 2, and equipment 12's take 3, 4, 5.
  EXPECT_EQ(db.query("SELECT GROUP_CONCAT(minor_instruction ORDER BY equip_no, yc_no) FROM ycp"),
            (Rows{{"0,1,2,3,4,5"}}));
}

TEST_F(Schema, EventRowsStayUnhandledUntilAConfirmationIsRecorded) {
  // Only the event columns are given; the confirmation columns are left to their defaults.
  db.exec("INSERT INTO ycyxevt (sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, lvl_level) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {"1", "7", "2", "X", "门磁告警", "2024-05-06 10:00:00", "3"});
  const std::string unhandled =
      "SELECT COUNT(*) FROM ycyxevt WHERE sta_n=1 And equip_no=7 And ycyx_no=2 And "
      "ycyx_type='X' And lvl_level=3 And timeproc IS NULL";
  // Those defaults as read back: empty administrator and proc_rec, proc_sort and proc_flag 0, and
  // timeproc NULL.
  EXPECT_EQ(db.query("SELECT `administrator`, proc_sort, proc_rec, timeproc, proc_flag FROM "
                     "ycyxevt"),
            (Rows{{"", "0", "", std::nullopt, "0"}}));
  // timeproc IS NULL is what marks a row as unhandled in this count.
  EXPECT_EQ(db.scalar(unhandled), "1");

  // The confirmation is written with bound parameters and finds the row by its station, equipment,
  // point, type and time.
  db.exec("UPDATE ycyxevt SET `administrator`=?, proc_sort=?, proc_rec=?, timeproc=?, "
          "proc_flag=? WHERE sta_n=? And equip_no=? And ycyx_no=? And ycyx_type=? And `time`=?",
          {"值班员", "2", "已复位", "2024-05-06 10:01:00", "-2147450880", "1", "7", "2", "X",
           "2024-05-06 10:00:00"});
  // Every bound value comes back unchanged, proc_flag included, so that column must hold this
  // negative 32-bit value.
  EXPECT_EQ(db.query("SELECT `administrator`, proc_sort, proc_rec, timeproc, proc_flag FROM "
                     "ycyxevt"),
            (Rows{{"值班员", "2", "已复位", "2024-05-06 10:01:00", "-2147450880"}}));
  // Once timeproc is set, the row no longer counts as unhandled.
  EXPECT_EQ(db.scalar(unhandled), "0");
}

TEST_F(Schema, DoorRecordsAreStoredOnceAndTheNewestIsFound) {
  // INSERT IGNORE drops a row that collides with a unique key instead of failing, so a repeated
  // record is stored once.
  const std::string insert =
      "INSERT IGNORE INTO acs_drgrdrcd (card_id,equip_no,door_id,`time`,`action`,actiontype) "
      "VALUES (?, ?, ?, ?, ?, ?)";
  // The same record twice, as a driver that reads it again would send it.
  for (int i = 0; i < 2; ++i)
    db.exec(insert, {"1001", "105", "东门", "2024-05-06 10:00:00", "进", "刷卡"});
  // Differs from the first record only in `action`.
  db.exec(insert, {"1001", "105", "东门", "2024-05-06 10:00:00", "出", "刷卡"});
  db.exec(insert, {"1002", "105", "东门", "2024-05-06 11:00:00", "进", "刷卡"});
  // 3: the repeat is dropped, while the row differing only in `action` and the later card's row
  // are kept.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM acs_drgrdrcd"), "3");
  // The driver's question for the newest record at or after a time.
  EXPECT_EQ(db.scalar("SELECT `time` FROM acs_drgrdrcd WHERE `time`>=? ORDER BY `time` DESC "
                      "LIMIT 1",
                      {"2024-05-06 00:00:00"}),
            "2024-05-06 11:00:00");
}

TEST_F(Schema, AccountNamesAreMatchedExactly) {
  // A password change for one account must leave an account differing only in case alone.
  db.exec("INSERT INTO administrator (admin_id, administrator, pwd) VALUES "
          "('1', 'bob', 'old-1'), ('2', 'Bob', 'old-2')");
  // The expected 1 and the check below require the WHERE comparison on `administrator` to tell
  // case apart, so only the lower-case account changes.
  EXPECT_EQ(db.exec("UPDATE `administrator` SET pwd=? WHERE `administrator`=?", {"new", "bob"}),
            1);
  EXPECT_EQ(db.query("SELECT administrator, pwd FROM administrator ORDER BY admin_id"),
            (Rows{{"bob", "new"}, {"Bob", "old-2"}}));
  // A stored form keeps trailing blanks (its alphabet may hold one).
  db.exec("UPDATE administrator SET pwd = 'abc  ' WHERE admin_id = '2'");
  EXPECT_EQ(db.scalar("SELECT pwd FROM administrator WHERE admin_id = '2'"), "abc  ");
}

TEST_F(Schema, AddCurRecAppendsSamplesToTheDayCurve) {
  // 1.5 at 01:02:03: second 3723, the bytes 8B0E0000 0000C03F.
  db.exec(addCurRecCall(1, "2024-05-06", 3723, 1.5f));
  // The stored curve is exactly that one 8-byte point, and lastsec is its second.
  EXPECT_EQ(db.query("SELECT HEX(`data`), lastsec FROM cur_rec"),
            (Rows{{"8B0E00000000C03F", "3723"}}));

  // A later second on the same day is appended to the same row.
  db.exec(addCurRecCall(1, "2024-05-06", 4323, -2.25f));
  db.exec(addCurRecCall(1, "2024-05-07", 0, 7.0f));   // another day: a row of its own
  db.exec(addCurRecCall(2, "2024-05-06", 86399, 3.0f)); // another point likewise
  // Ordered by yc_no, then tmdate: row 0 is point 1 on the first day, row 1 is point 1 on the next
  // day, and row 2 is point 2 on the first day.
  Rows rows = db.query("SELECT yc_no, tmdate, `data`, lastsec FROM cur_rec ORDER BY yc_no, tmdate");
  ASSERT_EQ(rows.size(), 3u);
  // 16 bytes: the two points in call order.
  EXPECT_EQ(*rows[0][2], pointBytes(3723, 1.5f) + pointBytes(4323, -2.25f));
  // lastsec follows the last appended point.
  EXPECT_EQ(rows[0][3], "4323");
  // tmdate reads back with its midnight time part.
  EXPECT_EQ(rows[1][1], "2024-05-07 00:00:00");
  EXPECT_EQ(*rows[1][2], pointBytes(0, 7.0f));
  EXPECT_EQ(rows[1][3], "0");
  EXPECT_EQ(*rows[2][2], pointBytes(86399, 3.0f));

  // A whole-day write replaces the curve; samples then continue after it.
  db.exec("INSERT INTO cur_rec (sta_n,equip_no,yc_no,tmdate,`data`,lastsec) VALUES "
          "(1,1,1,'2024-05-06 00:00:00',0x" + hexOf(pointBytes(600, 1) + pointBytes(1200, 2)) +
          ",1200) ON DUPLICATE KEY UPDATE `data`=0x" +
          hexOf(pointBytes(600, 1) + pointBytes(1200, 2)) + ",lastsec=1200;\r\n");
  // 1800 comes after lastsec 1200, so the sample is appended to the replaced curve.
  db.exec(addCurRecCall(1, "2024-05-06", 1800, 3));
  // Comparing tmdate with a bare date matches the midnight row.
  EXPECT_EQ(seconds(*db.scalar("SELECT `data` FROM cur_rec WHERE yc_no=1 AND "
                               "tmdate='2024-05-06'")),
            (std::vector<int32_t>{600, 1200, 1800}));
}

TEST_F(Schema, AddCurRecKeepsTheCurveStrictlyAscending) {
  // A recorder that restarts within a period records that period again, and a clock set
  // back records an earlier second: neither may leave a second twice or out of order.
  struct Case {
    const char* what;
    int32_t second;
    float value;
    // Every second of the curve after the case's call, in stored order.
    std::vector<int32_t> seconds;
    size_t changedIndex;  // where the new point stands
  };
  // Before each case the curve holds seconds 600, 1200 and 1800, each with value 1. The new point
  // has value 9, so its bytes differ from any point it replaces.
  const std::vector<Case> cases = {
      {"same second as the last point", 1800, 9, {600, 1200, 1800}, 2},
      {"same second as an inner point", 1200, 9, {600, 1200, 1800}, 1},
      {"between two points", 900, 9, {600, 900, 1200, 1800}, 1},
      {"before the first point", 0, 9, {0, 600, 1200, 1800}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, because the fixture empties tables only once per test.
    db.exec("TRUNCATE TABLE cur_rec");
    // Three ascending samples, so lastsec is 1800 before the case's call.
    for (int32_t s : {600, 1200, 1800}) db.exec(addCurRecCall(1, "2024-05-06", s, 1));
    db.exec(addCurRecCall(1, "2024-05-06", c.second, c.value));
    Rows r = db.query("SELECT `data`, lastsec FROM cur_rec");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(seconds(*r[0][0]), c.seconds);
    // The 8 bytes at changedIndex must be the new point. For "between two points", index 1 means
    // bytes 8 to 15 equal pointBytes(900, 9). In the two same-second cases, the old value 1 is
    // replaced rather than kept beside the new one.
    EXPECT_EQ(r[0][0]->substr(c.changedIndex * 8, 8), pointBytes(c.second, c.value));
    // lastsec does not move back when the new second is earlier, and stays the same when the new
    // second equals 1800.
    EXPECT_EQ(r[0][1], "1800");  // still the second of the last point
  }
}

TEST_F(Schema, AddCurRecRefusesAPointThatIsNot8BytesLong) {
  // One valid point goes in first, so a refused call that still wrote something would show in the
  // check below.
  db.exec(addCurRecCall(1, "2024-05-06", 600, 1));
  // Ten hex digits are 5 bytes and eighteen are 9: one short of and one past the 8-byte point.
  // NULL is no point at all. Each call must end with an error, which db.exec raises as
  // std::runtime_error.
  for (const char* literal : {"0x5802000000", "0x580200000000803F00", "NULL"}) {
    EXPECT_THROW(db.exec(std::string("call add_cur_rec(1,1,1,'2024-05-06 00:00:00',") + literal + ",700)"),
                 std::runtime_error)
        << literal;
  }
  // After the refusals, the curve and lastsec are still those of the single point at 600.
  EXPECT_EQ(db.query("SELECT `data`, lastsec FROM cur_rec"),
            (Rows{{pointBytes(600, 1), "600"}}));
}

TEST_F(Schema, ChineseTextsRoundTripInUtf8mb4) {
  // Bound and literal texts, with a character outside the Basic Multilingual Plane
  // (4 bytes in UTF-8), which a 3-byte character set would refuse or mangle.
  const std::string name = "1号配电室𠀀";
  const std::string event = "大量突发事件，为保护系统稳定，丢弃476条事件记录";
  // Bound as a parameter here; the event text below is written straight into the SQL literal, so
  // both ways in are tested.
  db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1, 1, ?)", {name});
  db.exec("INSERT INTO sysevt (sta_n, `event`, `time`, lvl_level) VALUES (1, '" + event +
          "', '2024-05-06 10:00:00', 5)");
  EXPECT_EQ(db.scalar("SELECT equip_nm FROM equip"), name);
  // CHAR_LENGTH counts characters, so 6 shows that the 4-byte character is stored as one character
  // and is not split or replaced.
  EXPECT_EQ(db.scalar("SELECT CHAR_LENGTH(equip_nm) FROM equip"), "6");
  EXPECT_EQ(db.scalar("SELECT `event` FROM sysevt"), event);
  // Equality lookups must match both with the text bound, as here, and with it written as a
  // literal, as below.
  EXPECT_EQ(db.scalar("SELECT sta_n FROM sysevt WHERE `event` = ?", {event}), "1");
  EXPECT_EQ(db.scalar("SELECT equip_no FROM equip WHERE equip_nm = '" + name + "'"), "1");
}

// The install guide's question of how long the event store's queues last, typed as the guide
// has it into the database's client: on a week of rows made to the numbers of the guide's
// example (140 point events, 70 of them in one minute; 70 digital point records, 7 in one
// minute) it prints that example.
TEST_F(Schema, TheInstallGuidesPaceQueryPrintsTheGuidesExample) {
  // The SQL and the example output are both taken from the guide itself, so any change to the
  // guide or the schema that makes them disagree fails here.
  const std::string guide = ReadFile(std::string(KEL_SOURCE_DIR) + "/docs/install.md");
  const std::string question = HeredocSql(guide, "To know your own gateway's pace");
  const std::string example = IndentedBlockStarting(guide, "queue\ta_day");
  // An empty extraction would leave nothing meaningful to compare, so the test stops at once.
  ASSERT_FALSE(question.empty());
  ASSERT_FALSE(example.empty());
  // Two days ago, cut down to the start of its minute, so every row below falls inside the past
  // week and the first batch shares one minute.
  const std::string minute = "DATE_FORMAT(NOW() - INTERVAL 2 DAY, '%Y-%m-%d %H:%i:00')";
  // seq_1_to_140 is MariaDB's sequence table holding 1 to 140. (seq > 70) is 0 or 1, so rows 1 to
  // 70 get offset 0 and share one minute. Rows 71 to 140 move seq minutes on, each into a minute
  // of its own. That gives 140 events, 70 of them in one minute.
  db.exec("INSERT INTO ycyxevt (sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, lvl_level) "
          "SELECT 1, 1, 1, 'C', 'x', " + minute + " + INTERVAL (seq > 70) * seq MINUTE, 3 FROM seq_1_to_140");
  // The same pattern with 70 records: rows 1 to 7 share the minute and rows 8 to 70 each get their
  // own, so 7 fall in one minute.
  db.exec("INSERT INTO yx_rec (equip_no, yx_no, `value`, `time`) "
          "SELECT 1, 1, 1, " + minute + " + INTERVAL (seq > 7) * seq MINUTE FROM seq_1_to_70");
  // A row older than the week counts for nothing.
  db.exec("INSERT INTO ycyxevt (sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, lvl_level) "
          "VALUES (1, 1, 1, 'C', 'x', NOW() - INTERVAL 8 DAY, 3)");
  // The guide's SQL goes to the standard input of scripts/testdb.sh, run with "sql" and the test
  // directory, with a 60-second limit, as if typed into the client.
  const ProcessResult asked = runProcess(
      {std::string(KEL_SOURCE_DIR) + "/scripts/testdb.sh", "sql", testDir()}, 60s, {.input = question});
  // A nonzero exit code prints the script's error output.
  ASSERT_EQ(asked.exitCode, 0) << asked.err;
  // The output must equal the example character for character, tabs included.
  EXPECT_EQ(asked.out, example);
}
