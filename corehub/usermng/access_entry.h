// The six account functions that the processor host hands to external processors (codes 17 to
// 22 of the processor table in kel/boundary.h): plain functions over NUL-terminated texts,
// each a thin call into the access facade (visit_mng.h). A null text counts as the empty one;
// texts belong to the caller for the call. Any thread may call them.
#pragma once

// 1 when the account exists and the credential matches its password in the form hashType
// names ("", "md5", "MD5", "sm3", "SM3"; any other word: plain).
int BeLegalUser(const char* user, const char* credential, const char* hashType);
// The user-context JSON into buf when the credential is accepted; see
// CVisitMng::GetUserContextJSON for the length protocol.
int GetUserContext(const char* user, const char* credential, const char* hashType,
                   unsigned char* buf, unsigned& len);
// 1 when the user may open that scene sheet.
int PermitRead(const char* user, const char* path);
// Stores a new password (at most 23 bytes) when the credential is accepted, then asks for the
// account reload ("LOADUAC"); the old password stays valid until that reload has run.
int ModiPwd(const char* user, const char* credential, const char* hashType, const char* newPassword);
// The reload counter: one more after every completed account reload.
long GetAuthFinger();
// 1 when an account of exactly that name exists.
int BeUser(const char* user);
