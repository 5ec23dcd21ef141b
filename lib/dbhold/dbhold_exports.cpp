// libdbhold.so's boundary: the load hook that reads the settings and creates the process's
// one pool, the unload hook that closes it, and the exports getConnection and
// releaseConnection (plain C names, looked up with dlsym), encrypt and decrypt, and
// pGlbDbHold. The cipher key and IV are settings held here, never exported as data. The pool's
// warnings (connections failing and back, a refused login, a connection section missing or
// incomplete) go to its own log, "libdbhold.so.log" in [LOG] DIR.
#include "db_hold.h"
#include "pool_config.h"
#include "settings_cipher.h"

#include "common/dbhold_client.h"
#include "common/kel_cfg.h"
#include "common/log_front.h"
#include "common/time_text.h"

#include <unistd.h>

#include <stdexcept>

#define DBHOLD_EXPORT __attribute__((visibility("default")))

namespace sql {
class Connection;
}

DBHOLD_EXPORT CDbHold* pGlbDbHold = nullptr;

namespace {

// Set by the load hook before any export can be called; read-only afterwards.
CipherKey gCipher;
CLog* gLog = nullptr;

void printCipherFailure() {
    writeStdout("Encryption failed after to update Final \n");
}

__attribute__((constructor)) void dbholdLoad() {
    if (pGlbDbHold != nullptr) {
        return;
    }
    DbholdConfig cfg = readDbholdConfig(KelCfgPath());
    gCipher = cfg.cipher;
    gLog = new CLog("libdbhold.so", "libdbhold.so");
    gLog->logText(KEL_LOG_INFO, "libdbhold.so loaded by process " + std::to_string(getpid()) +
                                    ": this log says when database connections start failing, when they work "
                                    "again and when the server refuses the login; each failed attempt is also "
                                    "printed on the console");
    for (const auto& line : cfg.lines) {
        if (line.timed) {
            outMsg(line.text);
        } else {
            writeStdout(line.text + "\n");
        }
        if (line.warning) {
            gLog->logText(KEL_LOG_WARN, line.text);
        }
    }
    pGlbDbHold = new CDbHold(cfg.url(), cfg.user, cfg.password, cfg.database,
                             [](const std::string& text) { gLog->logText(KEL_LOG_WARN, text); });
}

__attribute__((destructor)) void dbholdUnload() {
    delete pGlbDbHold;
    pGlbDbHold = nullptr;
    delete gLog;
    gLog = nullptr;
}

}  // namespace

extern "C" DBHOLD_EXPORT sql::Connection* getConnection(int timeout) {
    return pGlbDbHold ? pGlbDbHold->getConnection(timeout) : nullptr;
}

extern "C" DBHOLD_EXPORT void releaseConnection(sql::Connection* c) {
    if (pGlbDbHold) {
        pGlbDbHold->releaseConnection(c);
    }
}

// Produces the USER and PASSWORD values of the settings; no module calls it.
DBHOLD_EXPORT std::string encrypt(const char* text) {
    CipherOutput out = aesEncrypt(text ? text : "", gCipher);
    if (!out.complete) {
        printCipherFailure();
    }
    return base64Encode(out.bytes);
}

// The inverse of encrypt. Text outside the Base64 alphabets throws std::invalid_argument; a
// final step that fails (wrong key, damaged text) is reported and what the update step
// produced is returned, as callers of this export expect. The load hook does not use this:
// it refuses such values (pool_config.cpp).
DBHOLD_EXPORT std::string decrypt(const char* text) {
    auto raw = base64Decode(text ? text : "");
    if (!raw) {
        throw std::invalid_argument("decrypt: the text is not Base64");
    }
    CipherOutput out = aesDecrypt(*raw, gCipher);
    if (!out.complete) {
        printCipherFailure();
    }
    return out.bytes;
}
