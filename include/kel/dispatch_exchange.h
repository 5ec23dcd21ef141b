// Both sides of one Dispatch exchange, written once for every module.
// The receiving side: a module lists what it gives and what it takes in one table and lets
// answerDispatch apply the common rules (null record -1, unserved kind -1, unknown code 0 with
// data untouched). The calling side: fetch, handIn and queryCapabilities preset and read the
// record as the rules require. Codes and function types come from kel/boundary.h; every entry
// is checked by the compiler against its code's function type and direction.
// Header-only and allocation-free: a module's Dispatch may run before anything else in it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "kel/boundary.h"

namespace kel {

// One row of a module's exchange table: a function the module gives (fetch code) or a
// pointer variable of the module that receives the other side's function (hand-in code).
struct ExchangeEntry {
  std::uint64_t code = 0;
  std::uint64_t given = 0;                         // fetch: the module's function
  void* slot = nullptr;                            // hand-in: the module's pointer variable
  void (*store)(void* slot, std::uint64_t data) = nullptr;  // writes data with slot's type
};

namespace detail {
template <class Fn>
void storeFn(void* slot, std::uint64_t data) {
  *static_cast<Fn*>(slot) = reinterpret_cast<Fn>(data);
}
}  // namespace detail

// A function this module hands out for a fetch code.
template <auto Code>
ExchangeEntry give(FnOf<Code> fn) {
  static_assert(CodeFn<Code>::kFetch, "give() takes a fetch code; use take() for a hand-in");
  return ExchangeEntry{static_cast<std::uint64_t>(Code), reinterpret_cast<std::uint64_t>(fn),
                       nullptr, nullptr};
}

// This module's pointer variable that receives the function of a hand-in code.
template <auto Code>
ExchangeEntry take(FnOf<Code>& slot) {
  static_assert(!CodeFn<Code>::kFetch, "take() takes a hand-in code; use give() for a fetch");
  return ExchangeEntry{static_cast<std::uint64_t>(Code), 0, &slot,
                       &detail::storeFn<FnOf<Code>>};
}

// The receiving side's answer. capabilities: a driver's bits for the capability query;
// without them that kind is refused like any other unserved kind.
inline int answerDispatch(DispatchRecord* rec, std::span<const ExchangeEntry> table,
                          std::optional<std::uint32_t> capabilities = std::nullopt) {
  if (rec == nullptr) {
    return -1;
  }
  if (rec->kind == kCapability && capabilities) {
    rec->data = *capabilities;
    return 0;
  }
  if (rec->kind != kExchange) {
    return -1;
  }
  for (const ExchangeEntry& entry : table) {
    if (entry.code != rec->code) {
      continue;
    }
    if (entry.store != nullptr) {
      entry.store(entry.slot, rec->data);
    } else {
      rec->data = entry.given;
    }
    break;
  }
  return 0;
}

// The calling side: ask for one function. Null when the module does not provide it,
// whatever its Dispatch returned.
template <auto Code>
FnOf<Code> fetch(DispatchFn dispatch) {
  static_assert(CodeFn<Code>::kFetch, "fetch() takes a fetch code");
  DispatchRecord rec{kExchange, static_cast<std::uint64_t>(Code), 0};
  dispatch(&rec);
  return reinterpret_cast<FnOf<Code>>(rec.data);
}

// The calling side: hand one function in. Returns what Dispatch returned (callers may ignore it).
template <auto Code>
int handIn(DispatchFn dispatch, FnOf<Code> fn) {
  static_assert(!CodeFn<Code>::kFetch, "handIn() takes a hand-in code");
  DispatchRecord rec{kExchange, static_cast<std::uint64_t>(Code),
                     reinterpret_cast<std::uint64_t>(fn)};
  return dispatch(&rec);
}

// The calling side: a driver's capability bits; 0 unless its Dispatch returned 0.
inline std::uint32_t queryCapabilities(DispatchFn dispatch) {
  DispatchRecord rec{kCapability, 0, 0};
  if (dispatch(&rec) != 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(rec.data);
}

}  // namespace kel
