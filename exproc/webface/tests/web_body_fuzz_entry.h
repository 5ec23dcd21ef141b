// The fuzz entries of the web API's JSON body handlers: one input is the body of one request
// ("/login", "/setparm", "/dataread", "/equipvalue") or the event JSON that reaches a
// session's "/eventreq" answer, run through the plug-in's real route table (no socket) with
// the plug-in initialised in this process against the processor test host's recording core.
// There is no database: the equipment table is empty and history reads find no connection, so
// these entries fuzz the readers of the requests and what they do before any table look-up.
// The fuzz targets (scripts/fuzz.sh) call them from LLVMFuzzerTestOneInput;
// web_body_corpus_test.cpp replays web_body_corpus/ through them. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webface_test {

// Each returns 0. An answer other than 200, 400 or 401 (a 500 is an exception a handler let
// out), a non-empty JSON answer that does not read back as JSON, or a login answer without its token
// aborts; a fault shows as a sanitizer report.
int FuzzLoginBody(const uint8_t* data, size_t size);
int FuzzSetParmBody(const uint8_t* data, size_t size);
int FuzzDataReadBody(const uint8_t* data, size_t size);
int FuzzEquipValueBody(const uint8_t* data, size_t size);
// The input goes to the plug-in's ProcEvent as an event from the core; the session's
// "/eventreq" then answers with it (or without it, when it was refused).
int FuzzEventReq(const uint8_t* data, size_t size);

}  // namespace webface_test
