// The core's functions as an external processor receives them: one pointer per function,
// stored by the processor's Dispatch (common/exproc_dispatch.cpp checks every type against
// kel/boundary.h) and null until then. A null pointer means the core does not provide that
// function: every caller tests it first. Each processor module has its own copy of these
// pointers (kel_common is linked into each module with hidden visibility).
// Threads: written only during the exchange, before Initialize; read from any thread later.
// The types are spelled out here so that a processor's classes never see the boundary header.
#pragma once

class CTime;

namespace exproc {

using UpSetParamFn = int (*)(unsigned type, const char* user, unsigned sta, unsigned target,
                             const char* main, const char* minor, const char* value);
using UpGetEquipStatusFn = unsigned (*)(unsigned sta, unsigned equip);
using UpGetYCValueFn = int (*)(unsigned sta, unsigned equip, unsigned yc, float& value);
using UpGetYXStatusFn = int (*)(unsigned sta, unsigned equip, unsigned yx, int& state);
using UpEventFn = int (*)(unsigned toSystem, unsigned char* json, unsigned len);
using UpdateEquipYCFn = int (*)(unsigned sta, unsigned equip, float* values, unsigned count);
using UpdateEquipYXFn = int (*)(unsigned sta, unsigned equip, unsigned char* states, unsigned count);
using UpdateEquipStatusFn = int (*)(unsigned sta, unsigned equip, unsigned status);
using UpdateEquipEventFn = int (*)(unsigned sta, unsigned equip, unsigned flags, CTime* time,
                                   const char* text, const char* extra);
using BeLegalUserFn = int (*)(const char* user, const char* credential, const char* hashType);
using GetUserContextFn = int (*)(const char* user, const char* credential, const char* hashType,
                                 unsigned char* buf, unsigned& len);
using PermitReadFn = int (*)(const char* user, const char* path);
using ModiPwdFn = int (*)(const char* user, const char* credential, const char* hashType,
                          const char* newPassword);
using GetAuthFingerFn = long (*)();
using BeUserFn = int (*)(const char* user);
using UpdateGateWorkModeFn = unsigned (*)(unsigned mode);
using GateWorkModeFn = unsigned (*)();
using UpGetServiceStateFn = unsigned (*)(char* buf, unsigned size);

extern UpSetParamFn fpUpSetParam;                  // 6
extern UpGetEquipStatusFn fpUpGetEquipStatus;      // 7  low byte of the status word
extern UpGetEquipStatusFn fpUpGetEquipStatusEx;    // 8  the whole word
extern UpGetYCValueFn fpUpGetYCValue;              // 9
extern UpGetYXStatusFn fpUpGetYXStatus;            // 10
extern UpEventFn fpUpEvent;                        // 11
extern UpdateEquipYCFn fpUpdateEquipYC;            // 12
extern UpdateEquipYXFn fpUpdateEquipYX;            // 13
extern UpdateEquipStatusFn fpUpdateEquipStatus;    // 14
extern UpdateEquipEventFn fpUpdateEquipEvent;      // 15
extern BeLegalUserFn fpBeLegalUser;                // 17
extern GetUserContextFn fpGetUserContext;          // 18
extern PermitReadFn fpPermitRead;                  // 19
extern ModiPwdFn fpModiPwd;                        // 20
extern GetAuthFingerFn fpGetAuthFinger;            // 21
extern BeUserFn fpBeUser;                          // 22
extern UpdateGateWorkModeFn fpUpdateGateWorkMode;  // 25
extern GateWorkModeFn fpGateWorkMode;              // 26
extern UpGetServiceStateFn fpUpGetServiceState;    // 28

}  // namespace exproc
