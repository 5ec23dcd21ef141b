// A statement result as the C functions hand it out (TAOS_RES): the error, the 72-byte
// column descriptions and the rows laid out as callers read them (see taos_api.h). Built once
// from the engine's ResultData; afterwards read by the one thread that owns the handle.
#pragma once

#include "mem_store.h"
#include "taos_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace taosmem {

class ResultSet {
 public:
  static ResultSet* fromData(ResultData&& data);
  static ResultSet* fromError(int code, std::string text);
  // The handle a caller passed, or null when it is null or not a live result.
  static ResultSet* check(void* handle);
  ~ResultSet() { magic_ = 0; }

  int code() const { return code_; }
  const char* error() const { return error_.c_str(); }
  int affected() const { return affected_; }
  int fieldCount() const { return static_cast<int>(fields_.size()); }
  TAOS_FIELD* fields() { return fields_.empty() ? nullptr : fields_.data(); }
  TAOS_ROW fetch();
  void stop() { next_ = rowCount_; }
  bool isNull(int64_t row, int64_t col) const;
  // Rows not yet announced by taos_fetch_rows_a; announces them.
  int takeBlock();

 private:
  ResultSet() = default;
  static constexpr uint32_t kMagic = 0x7461524Fu;
  uint32_t magic_ = kMagic;
  int code_ = 0;
  std::string error_;
  int affected_ = 0;
  std::vector<TAOS_FIELD> fields_;
  std::vector<unsigned char> arena_;  // the cells, each at an 8-byte aligned offset
  std::vector<int64_t> cells_;        // per row and column: offset into arena_, -1 for NULL
  size_t rowCount_ = 0;
  size_t next_ = 0;
  size_t announced_ = 0;
  std::vector<void*> current_;
};

}  // namespace taosmem
