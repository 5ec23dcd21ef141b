// Lays an engine result out for the C interface: column descriptions and one arena holding
// every cell in the width of its column type, texts with their 16-bit length in front.
#include "result_set.h"

#include <algorithm>
#include <cstring>

namespace taosmem {
namespace {

// Turns an engine result into the layout the C functions hand out. fromData copies each column
// description into a zeroed TAOS_FIELD and sizes one byte arena in a first pass. It then writes
// every non-NULL cell into the arena at an 8-byte aligned offset, keeping per cell that offset or
// -1 for NULL. fetch turns one row's offsets into the reused pointer array, takeBlock counts rows
// for taos_fetch_rows_a, and check accepts a handle only while its magic word is set.
static_assert(sizeof(TAOS_FIELD) == 72 && offsetof(TAOS_FIELD, type) == 65 && offsetof(TAOS_FIELD, bytes) == 68,
              "callers read the 72-byte column description by these offsets");

template <typename T>
void put(std::vector<unsigned char>& arena, size_t at, T v) {
  std::memcpy(arena.data() + at, &v, sizeof v);
}

size_t cellSize(const ResultField& f, const Value& v) {
  // Text needs its two length bytes plus the characters; every other type gets 8 bytes, the widest
  // fixed cell.
  return f.type == TSDB_DATA_TYPE_BINARY ? 2 + v.s.size() : 8;
}

// Writes `v` at `at` as a cell of type `f`; returns the offset a row pointer points to.
size_t writeCell(std::vector<unsigned char>& arena, size_t at, const ResultField& f, const Value& v) {
  // A real written to an integer column is truncated toward zero: 3.9 becomes 3.
  const int64_t i = v.kind == Value::Real ? static_cast<int64_t>(v.d) : v.i;
  switch (f.type) {
    case TSDB_DATA_TYPE_BINARY: {
      put(arena, at, static_cast<uint16_t>(v.s.size()));
      std::memcpy(arena.data() + at + 2, v.s.data(), v.s.size());
      // The row pointer skips the length, which therefore sits in the two bytes before the
      // characters.
      return at + 2;
    }
    case TSDB_DATA_TYPE_FLOAT: put(arena, at, static_cast<float>(v.number())); break;
    case TSDB_DATA_TYPE_DOUBLE: put(arena, at, v.number()); break;
    case TSDB_DATA_TYPE_BOOL:
    case TSDB_DATA_TYPE_TINYINT: put(arena, at, static_cast<int8_t>(i)); break;
    case TSDB_DATA_TYPE_UTINYINT: put(arena, at, static_cast<uint8_t>(i)); break;
    case TSDB_DATA_TYPE_SMALLINT: put(arena, at, static_cast<int16_t>(i)); break;
    case TSDB_DATA_TYPE_USMALLINT: put(arena, at, static_cast<uint16_t>(i)); break;
    case TSDB_DATA_TYPE_INT: put(arena, at, static_cast<int32_t>(i)); break;
    case TSDB_DATA_TYPE_UINT: put(arena, at, static_cast<uint32_t>(i)); break;
    default: put(arena, at, i); break;  // BIGINT, TIMESTAMP
  }
  return at;
}

}  // namespace

ResultSet* ResultSet::fromData(ResultData&& data) {
  auto* r = new ResultSet;
  r->affected_ = data.affected;
  for (const ResultField& f : data.fields) {
    TAOS_FIELD tf{};
    // At most 64 name bytes are copied into the zeroed field, so the name stays terminated.
    std::memcpy(tf.name, f.name.data(), std::min(f.name.size(), sizeof tf.name - 1));
    tf.type = f.type;
    tf.bytes = f.bytes;
    r->fields_.push_back(tf);
  }
  const size_t width = data.fields.size();
  size_t total = 0;
  for (const auto& row : data.rows)
    for (size_t k = 0; k < width; ++k)
      if (!row[k].isNull()) total += (cellSize(data.fields[k], row[k]) + 7) & ~size_t{7};
  r->arena_.resize(total);
  r->cells_.reserve(data.rows.size() * width);
  size_t at = 0;
  for (const auto& row : data.rows) {
    for (size_t k = 0; k < width; ++k) {
      if (row[k].isNull()) {
        r->cells_.push_back(-1);
        continue;
      }
      r->cells_.push_back(static_cast<int64_t>(writeCell(r->arena_, at, data.fields[k], row[k])));
      at += (cellSize(data.fields[k], row[k]) + 7) & ~size_t{7};
    }
  }
  r->rowCount_ = data.rows.size();
  r->current_.resize(width);
  return r;
}

ResultSet* ResultSet::fromError(int code, std::string text) {
  auto* r = new ResultSet;
  r->code_ = code;
  r->error_ = std::move(text);
  return r;
}

ResultSet* ResultSet::check(void* handle) {
  auto* r = static_cast<ResultSet*>(handle);
  return r && r->magic_ == kMagic ? r : nullptr;
}

TAOS_ROW ResultSet::fetch() {
  // Errors, stopped or fully read results, and results with no columns all give null.
  if (code_ || next_ >= rowCount_ || fields_.empty()) return nullptr;
  const size_t width = fields_.size();
  for (size_t k = 0; k < width; ++k) {
    int64_t off = cells_[next_ * width + k];
    current_[k] = off < 0 ? nullptr : arena_.data() + off;
  }
  ++next_;
  return current_.data();
}

bool ResultSet::isNull(int64_t row, int64_t col) const {
  // Any position outside the result counts as NULL.
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= rowCount_ || static_cast<size_t>(col) >= fields_.size()) return true;
  return cells_[static_cast<size_t>(row) * fields_.size() + static_cast<size_t>(col)] < 0;
}

int ResultSet::takeBlock() {
  // With 5 rows, 2 already fetched and none announced, from is 2 and 3 is returned; a second call
  // then returns 0.
  size_t from = std::max(announced_, next_);
  announced_ = rowCount_;
  return static_cast<int>(rowCount_ - std::min(from, rowCount_));
}

}  // namespace taosmem
