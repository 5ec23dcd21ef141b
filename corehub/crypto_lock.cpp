// The crypto-library locking functions of the core's initialisation and release. OpenSSL 3
// serialises itself and takes no locking callbacks, so nothing is handed to it; the pair only
// keeps initialisation and release symmetric. handle_error prints the library's error queue.
#include <openssl/err.h>

#include <atomic>
#include <cstdio>

#include "corehub/core_entry.h"

namespace {
std::atomic<bool> g_cryptoSetUp{false};
}  // namespace

extern "C" int thread_setup()
{
    g_cryptoSetUp.store(true);
    return 1;
}

extern "C" int thread_cleanup()
{
    return g_cryptoSetUp.exchange(false) ? 1 : 0;
}

extern "C" void handle_error(const char* file, int line, const char* text)
{
    std::fprintf(stderr, "** %s:%d %s\n", file != nullptr ? file : "", line,
                 text != nullptr ? text : "");
    ERR_print_errors_fp(stderr);
}
