// The form in which the account table holds a password: the account cipher (pwd_cipher.h)
// under the default key. For the tests that write account rows.
#pragma once

#include <string>

#include "corehub/usermng/pwd_cipher.h"

namespace kel::test {

inline std::string StoredPassword(const std::string& pwd)
{
    char out[64] = {};
    pwdcipher::EncryptPwd(pwd.c_str(), out, sizeof out, pwdcipher::DefaultPwdKey());
    return out;
}

}  // namespace kel::test
