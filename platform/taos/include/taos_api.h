/* The C surface of libtaos.so as this system calls it: nineteen functions, opened by name.
 * Our libtaos.so is a stand-in that keeps databases, super tables, sub-tables and rows IN
 * MEMORY ONLY, per process, and persists nothing; a site with a TDengine server puts the real
 * client library in its place. Callers look the functions up with dlsym and never link this
 * library; this header only gives them the shared types. The test hooks (environment
 * variables read at taos_connect) are described at the top of client_api.cpp. */
#ifndef KEL_TAOS_API_H
#define KEL_TAOS_API_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles: a connection and a statement result. */
typedef void TAOS;
typedef void TAOS_RES;
/* One row: one pointer per column, null for an SQL NULL. A TIMESTAMP cell is an int64 of
 * milliseconds since the epoch, FLOAT a float32, DOUBLE a float64; for BINARY/VARCHAR the
 * uint16 length stands in the two bytes before the pointed-to characters, which are not
 * terminated. The row stays valid until the next taos_fetch_row or taos_free_result. */
typedef void** TAOS_ROW;

/* Column description: 72 bytes. */
typedef struct TAOS_FIELD {
  char name[65];
  int8_t type;
  int32_t bytes;
} TAOS_FIELD;

/* Column type codes of TAOS_FIELD.type. */
enum {
  TSDB_DATA_TYPE_BOOL = 1,
  TSDB_DATA_TYPE_TINYINT = 2,
  TSDB_DATA_TYPE_SMALLINT = 3,
  TSDB_DATA_TYPE_INT = 4,
  TSDB_DATA_TYPE_BIGINT = 5,
  TSDB_DATA_TYPE_FLOAT = 6,
  TSDB_DATA_TYPE_DOUBLE = 7,
  TSDB_DATA_TYPE_BINARY = 8, /* also VARCHAR */
  TSDB_DATA_TYPE_TIMESTAMP = 9,
  TSDB_DATA_TYPE_UTINYINT = 11,
  TSDB_DATA_TYPE_USMALLINT = 12,
  TSDB_DATA_TYPE_UINT = 13
};

/* Error codes of the stand-in (taos_errno); 0 is success. The real client has its own
 * numbers: callers test only for 0 and show the number with taos_errstr's text. */
#define TAOSMEM_E_INVALID_HANDLE ((int)0x8000F001) /* null or closed connection or result */
#define TAOSMEM_E_CONNECT ((int)0x8000F002)        /* connection refused (test hook) */
#define TAOSMEM_E_AUTH ((int)0x8000F003)           /* user or password not accepted */
#define TAOSMEM_E_SYNTAX ((int)0x8000F010)         /* malformed statement */
#define TAOSMEM_E_UNSUPPORTED ((int)0x8000F011)    /* a form this stand-in does not answer */
#define TAOSMEM_E_TOO_LONG ((int)0x8000F012)       /* statement above 1 MiB */
#define TAOSMEM_E_NO_DATABASE ((int)0x8000F020)    /* no database selected */
#define TAOSMEM_E_DB_NOT_EXIST ((int)0x8000F021)
#define TAOSMEM_E_DB_EXISTS ((int)0x8000F022)
#define TAOSMEM_E_TABLE_NOT_EXIST ((int)0x8000F023)
#define TAOSMEM_E_TABLE_EXISTS ((int)0x8000F024)
#define TAOSMEM_E_COLUMN ((int)0x8000F025)       /* unknown, duplicate or protected column/tag */
#define TAOSMEM_E_VALUE ((int)0x8000F026)        /* a value that does not fit its column */
#define TAOSMEM_E_COLUMN_COUNT ((int)0x8000F027) /* row width differs from the column list */
#define TAOSMEM_E_OPTION ((int)0x8000F028)       /* bad database option */
#define TAOSMEM_E_INTERNAL ((int)0x8000F0FF)

typedef void (*taos_query_cb)(void* param, TAOS_RES* res, int code);
typedef void (*taos_fetch_cb)(void* param, TAOS_RES* res, int rows);

/** Releases library threads (pending asynchronous statements finish first). Data stays. */
void taos_cleanup(void);
/** Nothing to prepare: 0. */
int taos_init(void);
/** @param ip host (null: "localhost"); @param db database to select, or null;
 *  @param port 0 for the default. @return a connection, or null with taos_errno(NULL) and
 *  taos_errstr(NULL) giving the reason on the calling thread. */
TAOS* taos_connect(const char* ip, const char* user, const char* pass, const char* db, uint16_t port);
void taos_close(TAOS* taos);
/** Runs one statement. Always returns a result (free it with taos_free_result); its
 *  taos_errno is 0 on success. */
TAOS_RES* taos_query(TAOS* taos, const char* sql);
/** The next row, or null at the end. */
TAOS_ROW taos_fetch_row(TAOS_RES* res);
/** 0: millisecond timestamps. */
int taos_result_precision(TAOS_RES* res);
void taos_free_result(TAOS_RES* res);
int taos_field_count(TAOS_RES* res);
/** Rows written by an INSERT, else 0. */
int taos_affected_rows(TAOS_RES* res);
/** Like "USE db": 0 or an error code. */
int taos_select_db(TAOS* taos, const char* db);
/** Ends reading: further taos_fetch_row calls give null. */
void taos_stop_query(TAOS_RES* res);
/** Whether a cell of the result is NULL; row counts from the first row of the result. */
bool taos_is_null(TAOS_RES* res, int32_t row, int32_t col);
/** Calls fp(param, res, n) on a library thread with n rows ready to fetch (0 at the end). */
void taos_fetch_rows_a(TAOS_RES* res, taos_fetch_cb fp, void* param);
int taos_num_fields(TAOS_RES* res);
/** taos_num_fields descriptions; owned by the result. */
TAOS_FIELD* taos_fetch_fields(TAOS_RES* res);
/** Error text of a result, or with null the calling thread's last connect/query error. */
const char* taos_errstr(TAOS_RES* res);
/** Error code of a result (0 success), or with null the calling thread's last one. */
int taos_errno(TAOS_RES* res);
/** Returns at once; fp(param, res, code) is called exactly once on a library thread, with
 *  code 0 on success. The callee owns res and frees it. */
void taos_query_a(TAOS* taos, const char* sql, taos_query_cb fp, void* param);

#ifdef __cplusplus
}
#endif

#endif
