// Reading the pool library's INI settings with SimpleIni (the frame's document type). The built-in cipher key, IV and
// default password live only here, as the defaults of their [DBHOLD] settings; they are not
// exported and never printed. Opening the pool from these settings is dbhold_exports.cpp.
#include "pool_config.h"

#include "common/ini_doc.h"

#include <cstdio>

namespace {

constexpr const char* kSection = "DBHOLD";
constexpr const char* kBuiltinKey = "KelGatewayDbholdSettingsKey2026!";
constexpr const char* kBuiltinIv = "KelDbholdIV-2026";
constexpr const char* kBuiltinPassword = "Kel#Db2026";

std::string value(const CSimpleIniA& ini, const char* section, const char* key) {
    const char* v = ini.GetValue(section, key, nullptr);
    return v ? v : "";
}

void readCipher(const CSimpleIniA& ini, DbholdConfig& cfg) {
    std::string key = value(ini, kSection, "CIPHER_KEY");
    std::string iv = value(ini, kSection, "CIPHER_IV");
    if (!key.empty() && key.size() != cfg.cipher.key.size()) {
        cfg.lines.push_back({true, "[DBHOLD] CIPHER_KEY is not 32 characters long; the default key is used"});
        key.clear();
    }
    if (!iv.empty() && iv.size() != cfg.cipher.iv.size()) {
        cfg.lines.push_back({true, "[DBHOLD] CIPHER_IV is not 16 characters long; the default IV is used"});
        iv.clear();
    }
    cfg.cipher = *cipherKeyFromText(key.empty() ? kBuiltinKey : key, iv.empty() ? kBuiltinIv : iv);
    std::string password = value(ini, kSection, "DEFAULT_PASSWORD");
    cfg.password = password.empty() ? kBuiltinPassword : password;
}

// Deciphers one enciphered setting into target; on failure keeps target and says which
// setting could not be read and why (never its value).
bool decipherInto(const std::string& section, const char* key, const std::string& text,
                  const CipherKey& cipher, std::string& target, std::vector<ConfigLine>& lines) {
    auto raw = base64Decode(text);
    if (!raw) {
        lines.push_back({true, "[" + section + "] " + key +
                                   " is not valid Base64; the setting is ignored and the default is used"});
        return false;
    }
    auto plain = aesDecrypt(*raw, cipher);
    if (!plain.complete) {
        lines.push_back({true, "[" + section + "] " + key +
                                   " does not decipher with [DBHOLD] CIPHER_KEY and CIPHER_IV; "
                                   "the setting is ignored and the default is used"});
        return false;
    }
    target = std::move(plain.bytes);
    return true;
}

// "HOST 127.0.0.1, PORT 3306" for the given keys, with the values cfg holds.
std::string defaultsOf(const DbholdConfig& cfg, const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) {
        const std::string v = key == "HOST" ? cfg.host : key == "PORT" ? std::to_string(cfg.port) : cfg.database;
        out += (out.empty() ? "" : ", ") + key + " " + v;
    }
    return out;
}

}  // namespace

std::string DbholdConfig::url() const {
    char buf[300];
    std::snprintf(buf, sizeof buf, "tcp://%s:%d", host.c_str(), static_cast<int>(port));
    return buf;
}

DbholdConfig readDbholdConfig(const std::string& path) {
    DbholdConfig cfg;
    CIniDoc ini;
    if (ini.LoadFile(path.c_str()) < 0) {
        cfg.lines.push_back({false, "Open config file failed: " + path});
        readCipher(ini, cfg);  // an empty document: the built-in values
        return cfg;
    }
    readCipher(ini, cfg);

    std::string section = value(ini, "PARAMETER", "CONFIGDB");
    if (section.empty()) {
        return cfg;
    }
    const char* s = section.c_str();
    // The defaults stand for whatever is missing, but a typo here would otherwise show only as
    // connection errors against 127.0.0.1:3306: say once which file lacks what.
    if (ini.GetSection(s) == nullptr) {
        cfg.lines.push_back({true,
                             path + ": [PARAMETER] CONFIGDB names the section [" + section +
                                 "], which the file does not hold; the defaults are used instead: " +
                                 defaultsOf(cfg, {"HOST", "PORT", "DATABASE"}) + ", the default user and password",
                             true});
        return cfg;
    }
    std::vector<std::string> missing;
    for (const char* key : {"HOST", "PORT", "DATABASE"}) {
        if (value(ini, s, key).empty()) {
            missing.push_back(key);
        }
    }
    if (!missing.empty()) {
        std::string keys;
        for (const auto& key : missing) {
            keys += (keys.empty() ? "" : ", ") + key;
        }
        cfg.lines.push_back({true,
                             path + ": the section [" + section + "] has no " + keys +
                                 "; the defaults are used instead: " + defaultsOf(cfg, missing),
                             true});
    }
    std::string host = value(ini, s, "HOST");
    if (!host.empty() && host != "localhost") {
        cfg.host = host;
    }
    // Only the low 16 bits count, so 70000 gives 4464; 0 (absent or unreadable) keeps 3306.
    auto port = static_cast<unsigned short>(ini.GetLongValue(s, "PORT", 0) & 0xFFFF);
    if (port != 0) {
        cfg.port = port;
    }
    std::string user = value(ini, s, "USER");
    if (!user.empty() && decipherInto(section, "USER", user, cfg.cipher, cfg.user, cfg.lines)) {
        cfg.lines.push_back({true, "database user: " + cfg.user.substr(0, 3) + "*"});
    }
    std::string password = value(ini, s, "PASSWORD");
    if (!password.empty()) {
        decipherInto(section, "PASSWORD", password, cfg.cipher, cfg.password, cfg.lines);
    }
    std::string database = value(ini, s, "DATABASE");
    if (!database.empty()) {
        cfg.database = database;
    }
    return cfg;
}
