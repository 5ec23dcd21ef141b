// The fuzz entry of the HTTP kit: one input is the bytes a client sends on one connection to a
// kit server on 127.0.0.1 (one request, several pipelined, or garbage), then the client ends
// its sending side and reads the answer to the end. The server serves the kinds of route the
// gateway uses: exact paths, a captured tail, a body echo, files under a root folder. The fuzz
// target (scripts/fuzz.sh) calls it from LLVMFuzzerTestOneInput; http_corpus_test.cpp replays
// http_corpus/ through it. One thread at a time (the server runs for the whole process).
#pragma once

#include <cstddef>
#include <cstdint>

namespace httpkit_test {

// 0 always; a broken promise (an answer that is not HTTP, a file from outside the root, a
// connection that hangs) aborts, a fault in the kit shows as a sanitizer report.
int FuzzHttpConnection(const uint8_t* data, size_t size);

}  // namespace httpkit_test
