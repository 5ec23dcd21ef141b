// The pool library's settings: the connection section named by [PARAMETER] CONFIGDB, with
// USER and PASSWORD enciphered, and the cipher's own settings in [DBHOLD]. Reading is pure:
// the lines to print come back with the values, and dbhold_exports.cpp prints them. Values
// that are secret (password, key, IV) never appear in those lines.
#pragma once

#include "settings_cipher.h"

#include <string>
#include <vector>

struct ConfigLine {
    bool timed;  // printed through outMsg with the time of day; otherwise a plain line
    std::string text;
    bool warning = false;  // also written to the pool's log
};

struct DbholdConfig {
    std::string host = "127.0.0.1";
    unsigned short port = 3306;
    std::string user = "brisko";
    std::string password;  // the [DBHOLD] DEFAULT_PASSWORD unless the section gives one
    std::string database = "tivra";
    CipherKey cipher;      // [DBHOLD] CIPHER_KEY and CIPHER_IV, or their defaults
    std::vector<ConfigLine> lines;

    std::string url() const;  // "tcp://host:port"
};

// Reads the INI file at path. A missing file, a missing section or key, and a value that
// cannot be read or deciphered keep the default; each of these except a missing key adds a
// line saying so. A connection section that [PARAMETER] CONFIGDB names but the file lacks, or
// one without HOST, PORT or DATABASE, adds one warning naming the file, what is missing and
// the defaults used instead.
DbholdConfig readDbholdConfig(const std::string& path);
