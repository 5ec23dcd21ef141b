// The module boundary: how the daemon binds the core and how the core binds its plug-ins.
// Every module exports one C function, Dispatch, and the two sides swap plain function
// pointers through it, one per call, each call carrying one DispatchRecord. Nothing links
// against the core; this header links to nothing. The C++ types that cross are named in
// kel/boundary_types.h; the shared answer and fetch helpers are in kel/dispatch_exchange.h.
// Codes are only ever added: a number, once given a meaning, keeps it.
//
// Rules for the side that receives a Dispatch call:
//   1. a null record returns -1;
//   2. a kind it does not serve returns -1 and changes nothing (processors and alarm
//      plug-ins serve only kExchange; a driver with capabilities also kCapability);
//   3. kExchange with a code it provides: a fetch code gets its function's address written
//      into data, a hand-in code has data stored in its own pointer; returns 0;
//   4. kExchange with a code it does not know returns 0 and leaves data untouched.
// Rules for the calling side (the daemon for the core, the core for plug-ins):
//   - before each fetch set data to 0 and afterwards keep whatever data holds, whatever
//     Dispatch returned: a null entry means "not provided", and every use of a null entry is
//     skipped by the caller;
//   - only the capability query looks at the result: data counts only when it returned 0;
//   - all calls happen before the module's initialise function, on the one thread that loads
//     the module, never from two threads at once; a module accepts codes in any order and
//     any number of times.
// Lifetimes: functions handed in stay valid while the core library is loaded; functions
// fetched stay valid until the host closes the module. Texts in either direction belong to
// the caller for the duration of the call and are NUL-terminated, except event JSON texts
// (ProcEvent, UpEvent, EventCallBack), which come with their length. A CMsgRtn always belongs
// to the caller: the callee only adds texts (at most 8, each at most 127 bytes) and keeps no
// pointer to it, nor to a text or a DispatchRecord, beyond the call.
//
// How the hosts call processors and alarm plug-ins: the core holds no lock of its own while
// it is inside a plug-in's entry, so a plug-in's threads may call back into the core at any
// time, also while one of its entries (Stop, ReleaseAll, a "RELOAD" in SetParm) joins them.
// In turn, entries of one instance may be called from several core threads at once (the
// delivery thread's ProcEvent, commands' SetParm, GetValue, GetServiceState, and Stop while
// another call is still inside): a plug-in serialises its own entries where it needs to, and
// must not join, inside an entry, a thread of its own that may be waiting for that very
// serialisation. ReleaseAll (processors) and Release (alarm plug-ins) come only when no other
// call is inside the instance, and no call follows them.
//
// Commands about plug-in instances and the work mode, from plug-ins. Whatever thread a
// plug-in calls from (its own threads, or inside an entry the core called), the core cannot
// tell which instance's thread it is, and no instance may be made to wait for its own stop.
// So these commands are never carried out on the caller's thread; they are handed to the
// core's delayed-command queue, whose thread carries them out one after the other within
// about 100 ms:
//   - a "RELOAD" or "REMOVE" (any case) for processors: type-1 UpSetParam of processors
//     (code 6) and drivers (code 12), and through the command entry "EXPROC" and "EXPROC-PAIR"
//     with that word as value, "EXPROC[n]" and "EXPROC[n]-PAIR" with it as minor instruction;
//   - a "RELOAD" or "REMOVE" for alarm plug-ins: "ALARMPROC" and "ALARMPROC-PAIR" with that
//     word as value;
//   - a work mode word: processor code 25, and "SETWORKMODE";
//   - the background system commands "BACKGROUNDRELOADCONF" (a configuration reload, or with
//     "RESTART" the daemon's exit), "BACKGROUNDLOADUAC" and "BACKGROUNDEQUIPCONF".
// ("RELOADCONF", "LOADUAC" and "EQUIPCONF" only queue their background command anyway.) The
// answer then means "accepted": 1 (code 25: the word in force, unchanged as yet), never the
// outcome; 0 when the core has no queue (it is being released). A command addressed to one
// instance remembers which instance that was: if that instance is removed or replaced (a
// configuration reload loads new ones) before the command runs, the command is dropped with
// a log line. A "RELOAD" or "REMOVE" for a proc_code that is not loaded (and, for "RELOAD",
// has no row in its table) gets the answer the command would have had and queues nothing.
// Every other command a plug-in sends runs as the code tables below say, synchronously, with
// its real answer. The one exception: a processor's code 25 called on the core's loading
// thread inside that processor's Initialized (code 100) outside pair mode applies at once,
// because the processor that switches pair mode on there is the hot-standby one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/boundary_types.h"

// Marks the few names a module exports (Dispatch and the alarm plug-in's named entries);
// modules are compiled with hidden visibility, so nothing else leaves them.
#define KEL_EXPORT __attribute__((visibility("default")))

extern "C" {

// The argument of every Dispatch. Built on the caller's stack for one call.
struct DispatchRecord {
  std::int32_t kind;   // kel::kExchange or kel::kCapability
  std::uint64_t code;  // the function number from the tables below (0 for kCapability)
  std::uint64_t data;  // fetch: the callee writes its function's address; hand-in: the
                       // caller's function's address; kCapability: the callee's bits
};

// Exported by the core and by every plug-in under this plain name.
KEL_EXPORT int Dispatch(DispatchRecord* rec);
typedef int (*DispatchFn)(DispatchRecord* rec);

}  // extern "C"

// The record's layout is the contract, checked where every module compiles it.
static_assert(sizeof(DispatchRecord) == 24, "DispatchRecord must stay 24 bytes");
static_assert(offsetof(DispatchRecord, kind) == 0, "kind at offset 0");
static_assert(offsetof(DispatchRecord, code) == 8, "code at offset 8");
static_assert(offsetof(DispatchRecord, data) == 16, "data at offset 16");
static_assert(sizeof(void*) == 8 && sizeof(void (*)()) == 8, "data holds a 64-bit pointer");
static_assert(sizeof(long) == 8, "GetAuthFinger and GetEventPackage pass a 64-bit long");

namespace kel {

// DispatchRecord::kind
inline constexpr std::int32_t kExchange = 0;    // swap one function by its code
inline constexpr std::int32_t kCapability = 2;  // ask a driver for its capability bits

// Names looked up with dlsym.
inline constexpr const char* kSymDispatch = "Dispatch";
inline constexpr const char* kSymProcEvent = "ProcEvent";  // processors (optional), alarm plug-ins

// Capability bits of a driver (answer to kCapability); the core keeps the low 32 bits.
enum DriverCapability : std::uint32_t {
  kCapCurRecSync = 1,       // history curves of its equipment can be synchronised from it
  kCapDayRecSync = 2,       // history day records can be synchronised (kept, not consulted)
  kCapEqpEvtSync = 4,       // equipment events can be synchronised
  kCapConfigUpdatable = 8,  // takes run-time configuration changes ("EQUIPCONF") of its equipment
};

// =========================================================================================
// The core library ("libcorehub.so"), bound by the daemon.
// Order of the calls: fetch 1, 2, 3, 4; hand in 120, 121. The core serves kExchange only.
// =========================================================================================
enum class CoreCode : std::uint64_t {
  InitCoreHub = 1,     // fetch    CoreInitCoreHubFn
  StartService = 2,    // fetch    CoreServiceFn
  StopService = 3,     // fetch    CoreServiceFn
  ReleaseAll = 4,      // fetch    CoreServiceFn
  EventCallBack = 120, // hand in  CoreEventCallBackFn
  SignalExit = 121,    // hand in  CoreSignalExitFn
};

extern "C" {

/// 1  InitCoreHub. Core provides; the daemon calls it once on its main thread. Blocks while it
///    waits for the database (up to about 30 s) and loads every plug-in.
///    @param station station number (the daemon passes 1)
///    @return 0 success; the daemon calls StartService only after 0
typedef int (*CoreInitCoreHubFn)(unsigned station);

/// 2 StartService, 3 StopService, 4 ReleaseAll. Core provides; the daemon calls them on its
///    main thread; each blocks until the plug-ins have started, stopped or been released.
///    Stop and release twice in a row are harmless: the second call finds nothing left.
typedef int (*CoreServiceFn)(void);

/// 120 EventCallBack. Daemon provides; the core calls it on whichever thread raised the
///    event (core and plug-in threads alike), concurrently, without any lock. Must not block.
///    @param text event JSON; belongs to the core for the call; not necessarily terminated
///    @param length bytes of text
///    @return 0; not used
typedef int (*CoreEventCallBackFn)(const char* text, unsigned length);

/// 121 SignalExit. Daemon provides; the core calls it (on its delayed-command thread) to ask
///    the daemon to stop, for a reload with the minor instruction "RESTART". Only sets a flag.
typedef void (*CoreSignalExitFn)(void);

}  // extern "C"

// =========================================================================================
// Driver plug-ins, bound by the core's driver host on the thread that loads drivers
// (start-up, a configuration reload, a run-time equipment change).
// Order of the calls: kCapability; fetch 1, 2, 3, 8, 9, 13, 15; hand in 4, 5, 6, 7, 14, 10, 12,
// 21, 24, 22, 25, 26, 27, 28; then Initialize.
// =========================================================================================
enum class DrvCode : std::uint64_t {
  Initialize = 1,           // fetch    DrvInitializeFn
  Start = 2,                // fetch    DrvStartFn
  Stop = 3,                 // fetch    DrvStopFn
  SetParm = 8,              // fetch    DrvSetParmFn
  ReleaseAll = 9,           // fetch    DrvReleaseAllFn
  Talk = 13,                // fetch    DrvTalkFn
  HasEquip = 15,            // fetch    DrvHasEquipFn
  UpdateEquipYC = 4,        // hand in  DrvUpdateEquipYCFn
  UpdateEquipYX = 5,        // hand in  DrvUpdateEquipYXFn
  UpdateEquipStatus = 6,    // hand in  DrvUpdateEquipStatusFn
  UpdateEquipEvent = 7,     // hand in  DrvUpdateEquipEventFn
  UpdateEquipEventEx = 14,  // hand in  DrvUpdateEquipEventExFn
  ProcExEquipEvent = 10,    // hand in  DrvProcExEquipEventFn
  UpSetParam = 12,          // hand in  DrvUpSetParamFn
  GetEquipStatus_BYTE = 21, // hand in  GetEquipStatusByteFn
  GetYXStatus = 24,         // hand in  GetYXStatusFn
  GetYCValue = 22,          // hand in  GetYCValueFn
  GetEquipCount = 25,       // hand in  DrvGetEquipCountFn
  GetEquipNo = 26,          // hand in  DrvGetEquipNoFn
  GetEquipName = 27,        // hand in  DrvGetEquipNameFn
  GetValue = 28,            // hand in  DrvGetValueFn
};

extern "C" {

// ---- fetched from the driver ----------------------------------------------------------

/// 1  Initialize. Driver provides; called once per load on the loading thread, after the
///    exchange; may block (opens links, reads the database). May come again after ReleaseAll.
///    @param sta station number
///    @param msgs caller's list for explanations
///    @return 0 success, anything else failure (the driver is then released and dropped)
typedef int (*DrvInitializeFn)(unsigned sta, CMsgRtn* msgs);

/// 2  Start. Driver provides; called on a service thread (the daemon's main thread, the thread
///    that switches the work mode, a reload); starts the driver's threads and returns.
///    @return 0 success
typedef int (*DrvStartFn)(CMsgRtn* msgs);

/// 3  Stop. Driver provides; service threads as Start; blocks until the driver's threads
///    ended. May be called more than once. The result is ignored.
typedef int (*DrvStopFn)(void);

/// 8  SetParm. Driver provides; called on command threads (the delayed-command thread,
///    processor threads, a driver's own thread through linkage), concurrently; must not wait
///    for long. Executes one command for one equipment.
///    @return the driver's result, handed back to the command's caller
typedef int (*DrvSetParmFn)(unsigned equip, const char* main, const char* minor,
                            const char* value, CMsgRtn* msgs);

/// 9  ReleaseAll. Driver provides; called at release or reload after Stop, on the loading
///    thread; frees everything the driver holds. May be called more than once.
typedef int (*DrvReleaseAllFn)(void);

/// 13 Talk. Driver provides; called on any core thread, also on the driver's own thread from
///    inside its UpdateEquipStatus call, so it must not wait for the thread that is delivering.
///    A JSON request for one equipment; the driver answers, at once or later on its own
///    thread, through reply, or calls fail with a code.
///    @param json request text; the caller's for the call
///    @return 0 accepted
typedef int (*DrvTalkFn)(unsigned equip, const char* json, kel::TalkReply reply,
                         kel::TalkFail fail);

/// 15 HasEquip. Driver provides; any thread; must not block.
///    @return whether the driver serves that equipment number
typedef bool (*DrvHasEquipFn)(unsigned equip);

// ---- handed in by the core (called by the driver from its own threads, at any time after
//      the exchange, concurrently; each takes the locks it needs; none waits for long) ------

/// 4  UpdateEquipYC. YC values of one equipment, in point order; the core copies the array.
///    Taken only in data-acquisition mode and when count equals the equipment's YC count.
///    @return 0
typedef int (*DrvUpdateEquipYCFn)(unsigned sta, unsigned equip, float* values, unsigned count);

/// 5  UpdateEquipYX. YX states of one equipment (bit 7 of a state: unreliable); copied.
///    @return 0
typedef int (*DrvUpdateEquipYXFn)(unsigned sta, unsigned equip, unsigned char* states,
                                  unsigned count);

/// 6  UpdateEquipStatus. The equipment's status word; the core takes the communication bits.
///    May call back into the driver's Talk on this thread.
///    @return 0
typedef int (*DrvUpdateEquipStatusFn)(unsigned sta, unsigned equip, unsigned status);

/// 7  UpdateEquipEvent. A text event of an equipment (equipment 0: of the driver itself).
///    @param flags bits 0-2 level, bits 3-7 alarm scheme
///    @param time the event's time; the caller's for the call
///    @return 0
typedef int (*DrvUpdateEquipEventFn)(unsigned sta, unsigned equip, unsigned flags, CTime* time,
                                     const char* text);

/// 14 UpdateEquipEventEx. As 7 with an extra text.
typedef int (*DrvUpdateEquipEventExFn)(unsigned sta, unsigned equip, unsigned flags,
                                       CTime* time, const char* text, const char* extra);

/// 10 ProcExEquipEvent. A complete equipment event received from elsewhere (a remote
///    station), routed as given.
///    @param code the event's identify
///    @return 0
typedef int (*DrvProcExEquipEventFn)(unsigned sta, unsigned equip, unsigned level, CTime* time,
                                     const char* event, const char* scene, const char* proc,
                                     const char* code, unsigned alarmscheme);

/// 12 UpSetParam. A command raised by the driver. Type 0: for the core's command entry
///    (queued on the delayed-command queue); type 1: for the external processor whose
///    proc_code is target, at once, except "RELOAD" and "REMOVE", which are queued (see
///    "Commands about plug-in instances" at the top). Null texts count as empty.
///    @return the queue's answer (type 0), 1 (type 1 with a processor host); 0 otherwise
typedef int (*DrvUpSetParamFn)(unsigned type, const char* user, unsigned sta, unsigned target,
                               const char* main, const char* minor, const char* value);

/// 21 GetEquipStatus_BYTE (also processor code 7, alarm code 6). Low byte of the exposed
///    equipment status word; 0x08 for an unknown equipment.
typedef unsigned char (*GetEquipStatusByteFn)(unsigned sta, unsigned equip);

/// 24 GetYXStatus (also processor code 10, alarm code 9). Writes the state (0 or 1) when the
///    point exists and returns its point status word (0x100 no such point, 0x200 not valid).
typedef int (*GetYXStatusFn)(unsigned sta, unsigned equip, unsigned yx, int& state);

/// 22 GetYCValue (also processor code 9, alarm code 7). Writes the value when the point exists
///    and returns its point status word, as 24.
typedef int (*GetYCValueFn)(unsigned sta, unsigned equip, unsigned yc, float& value);

/// 25 GetEquipCount. Number of loaded equipment.
typedef int (*DrvGetEquipCountFn)(unsigned sta);

/// 26 GetEquipNo. Equipment number at an index of the registry.
typedef unsigned (*DrvGetEquipNoFn)(unsigned sta, unsigned index);

/// 27 GetEquipName. Copies the equipment's name into buf (the caller's, size bytes).
typedef int (*DrvGetEquipNameFn)(unsigned sta, unsigned equip, char* buf, unsigned size);

/// 28 GetValue. Type 1 asks the external processor whose proc_code is id for the value of key
///    (through that processor's code 35); other types give 0.
///    @param value the caller's; filled by the processor
typedef int (*DrvGetValueFn)(unsigned type, unsigned id, const char* key, brisko::Value& value);

}  // extern "C"

// =========================================================================================
// External processors, bound by the core's processor host on the loading thread
// (start-up, a reload, a run-time "RELOAD"). Before the exchange the host looks up
// "Dispatch" (required) and "ProcEvent" (optional, ProcEventFn) with dlsym.
// Order of the calls: fetch 0, then 1 only when 0 came back null; fetch 100, 2, 3, 4, 5, 35,
// 27; hand in 28; fetch 16; hand in 6, 7, 8, 9, 10, 11, 17, 18, 19, 20, 21, 22, 23, 24, 12,
// 13, 14, 15, 25, 26; then the initialise function (code 0 when fetched, else code 1).
// =========================================================================================
enum class ProcCode : std::uint64_t {
  Initialize = 0,            // fetch    ProcInitializeFn
  InitializeNoCode = 1,      // fetch    ProcInitializeNoCodeFn
  Initialized = 100,         // fetch    ProcInitializedFn
  Start = 2,                 // fetch    ProcStartFn
  Stop = 3,                  // fetch    ProcStopFn
  SetParm = 4,               // fetch    ProcSetParmFn
  ReleaseAll = 5,            // fetch    ProcReleaseAllFn
  GetValue = 35,             // fetch    ProcGetValueFn
  GetServiceState = 27,      // fetch    ProcServiceStateFn
  UpGetServiceState = 28,    // hand in  ProcServiceStateFn
  DownPassSetParm = 16,      // fetch    ProcDownPassSetParmFn
  UpSetParam = 6,            // hand in  ProcUpSetParamFn
  UpGetEquipStatus = 7,      // hand in  ProcUpGetEquipStatusFn
  UpGetEquipStatusEx = 8,    // hand in  ProcUpGetEquipStatusFn
  UpGetYCValue = 9,          // hand in  GetYCValueFn
  UpGetYXStatus = 10,        // hand in  GetYXStatusFn
  UpEvent = 11,              // hand in  ProcUpEventFn
  BeLegalUser = 17,          // hand in  ProcBeLegalUserFn
  GetUserContext = 18,       // hand in  ProcGetUserContextFn
  PermitRead = 19,           // hand in  ProcPermitReadFn
  ModiPwd = 20,              // hand in  ProcModiPwdFn
  GetAuthFinger = 21,        // hand in  ProcGetAuthFingerFn
  BeUser = 22,               // hand in  ProcBeUserFn
  UpYCReadWritable = 23,     // hand in  ProcReadWritableFn
  UpYXReadWritable = 24,     // hand in  ProcReadWritableFn
  UpdateEquipYC = 12,        // hand in  DrvUpdateEquipYCFn
  UpdateEquipYX = 13,        // hand in  DrvUpdateEquipYXFn
  UpdateEquipStatus = 14,    // hand in  DrvUpdateEquipStatusFn
  UpdateEquipEvent = 15,     // hand in  DrvUpdateEquipEventExFn
  UpdateGateWorkMode = 25,   // hand in  ProcUpdateGateWorkModeFn
  GetGateWorkMode = 26,      // hand in  ProcGetGateWorkModeFn
};

extern "C" {

// ---- fetched from the processor -------------------------------------------------------

/// 0  Initialize. Processor provides; called once per load on the loading thread; may block.
///    @param proc_code the processor's row (several rows may load copies of one module)
///    @return 0 success; a processor that provides neither 0 nor 1 counts as initialised
typedef int (*ProcInitializeFn)(unsigned sta, unsigned proc_code, CMsgRtn* msgs);

/// 1  Initialize without proc_code; fetched and used only when 0 is not provided.
typedef int (*ProcInitializeNoCodeFn)(unsigned sta, CMsgRtn* msgs);

/// 100 Initialized. Called once on the loading thread after every processor is initialised;
///    the processor that switches work-mode bit 31 on during this call becomes the hot-standby
///    processor. The result is ignored.
typedef int (*ProcInitializedFn)(void);

/// 2  Start. Service threads (as a driver's Start); starts the processor's threads.
///    @return 0 success
typedef int (*ProcStartFn)(CMsgRtn* msgs);

/// 3  Stop. Service threads; blocks until its threads ended, which may be inside a callback
///    right then. The result is ignored.
typedef int (*ProcStopFn)(void);

/// 4  SetParm. A command addressed to this processor; command threads, concurrently, also
///    while the delivery thread is inside ProcEvent. A "RELOAD" here is the processor's own
///    reload (stop, release, initialise, start again): it may join the processor's threads.
typedef int (*ProcSetParmFn)(const char* main, const char* minor, const char* value,
                             CMsgRtn* msgs);

/// 5  ReleaseAll. Loading thread (or the thread that removes it), after Stop; only when no
///    other call is inside the processor; frees everything the processor holds.
typedef int (*ProcReleaseAllFn)(void);

/// 35 GetValue. A named value the processor publishes; called on the asking driver's thread.
///    @param value the caller's
typedef int (*ProcGetValueFn)(const char* key, brisko::Value& value);

/// 27 GetServiceState (fetched) and 28 UpGetServiceState (handed in, same shape).
///    27: the processor writes its state as a JSON object text into buf and returns its length.
///    28: the core writes the JSON array of every processor's state; the text is copied only
///    when it is not empty and shorter than size; the length is returned either way.
///    @param buf the caller's, size bytes (the core passes 4096 to code 27)
typedef unsigned (*ProcServiceStateFn)(char* buf, unsigned size);

/// 16 DownPassSetParm. A command to be passed to the hot-standby twin; command threads.
///    The core passes type 0 and ORs the results of every processor that provides it.
typedef int (*ProcDownPassSetParmFn)(unsigned type, const char* user, unsigned sta,
                                     unsigned equip, const char* main, const char* minor,
                                     const char* value);

/// ProcEvent (export looked up by name, optional for processors; required shape for alarm
///    plug-ins). One event as compact event JSON, called on the host's delivery thread, one
///    event at a time; other entries may run meanwhile on other threads. json is not
///    NUL-terminated; len gives its length. Result not used.
typedef int (*ProcEventFn)(const char* json, unsigned len);

// ---- handed in by the core (called by the processor from its own threads, at any time
//      after the exchange, concurrently; each takes the locks it needs) --------------------

/// 6  UpSetParam. A command raised by the processor; texts are trimmed, null counts as empty.
///    Any processor thread, also inside any entry the core called.
///    Type 0: an equipment command runs at once through the command entry (result non-zero =
///    accepted); equipment 0 is a system command, always queued (1 queued, 0 refused; also 1
///    for a "RELOAD" or "REMOVE" of a proc_code that is not there, which queues nothing).
///    Type 1: for the processor whose proc_code is target, which may be the caller itself:
///    its SetParm runs at once on this thread (1), except "RELOAD" and "REMOVE", which are
///    queued (1), as listed at the top. 0 without a processor host. Other types: 0.
typedef int (*ProcUpSetParamFn)(unsigned type, const char* user, unsigned sta, unsigned target,
                                const char* main, const char* minor, const char* value);

/// 7  UpGetEquipStatus: low byte of the exposed equipment status word.
/// 8  UpGetEquipStatusEx: the whole 32-bit word.
typedef unsigned (*ProcUpGetEquipStatusFn)(unsigned sta, unsigned equip);

/// 11 UpEvent. An event as event JSON (not NUL-terminated; len bytes; the caller's).
///    toSystem non-zero: routed by the core and stored as a system event; 0: handed only to
///    the alarm plug-ins.
///    @return 1 when the text parses as an event, else 0
typedef int (*ProcUpEventFn)(unsigned toSystem, unsigned char* json, unsigned len);

/// 17 BeLegalUser. Whether the credential matches the account's password in the form named
///    by hashType ("sm3", "SM3", "md5", "MD5", anything else: the password itself).
///    @return 1 accepted, else 0
typedef int (*ProcBeLegalUserFn)(const char* user, const char* credential,
                                 const char* hashType);

/// 18 GetUserContext. When the credential is accepted, the user-context JSON is copied with a
///    terminating NUL into buf when shorter than len, and its length + 1 returned; otherwise
///    len is set to the length + 1 (0 for a refused credential) and 0 returned.
typedef int (*ProcGetUserContextFn)(const char* user, const char* credential,
                                    const char* hashType, unsigned char* buf, unsigned& len);

/// 19 PermitRead. Non-zero when the user's rights allow reading that page resource.
typedef int (*ProcPermitReadFn)(const char* user, const char* path);

/// 20 ModiPwd. Stores a new password when the credential is accepted.
///    @return 1 stored, else 0
typedef int (*ProcModiPwdFn)(const char* user, const char* credential, const char* hashType,
                             const char* newPassword);

/// 21 GetAuthFinger. A counter the core raises on every reload of users and rights.
typedef long (*ProcGetAuthFingerFn)(void);

/// 22 BeUser. 1 when an account of that name exists, else 0.
typedef int (*ProcBeUserFn)(const char* user);

/// 23 UpYCReadWritable, 24 UpYXReadWritable. Whether the user may read (write 0) or write
///    (write non-zero) that point.
typedef unsigned (*ProcReadWritableFn)(const char* user, unsigned equip, unsigned point,
                                       unsigned write);

/// 12 UpdateEquipYC, 13 UpdateEquipYX, 14 UpdateEquipStatus, 15 UpdateEquipEvent: as driver
///    codes 4, 5, 6 and 14, applied whatever the work mode (the status with mask 255).
///    Shapes: DrvUpdateEquipYCFn, DrvUpdateEquipYXFn, DrvUpdateEquipStatusFn,
///    DrvUpdateEquipEventExFn.

/// 25 UpdateGateWorkMode. Asks for a new gate work mode word. Queued as the command
///    "SETWORKMODE": the delayed-command thread applies it, and a flip of the
///    data-acquisition bit stops or starts the services there (processors included, the
///    caller too unless it is the hot-standby one or also runs on the standby). Only inside
///    the processor's own Initialized, outside pair mode, the word applies at once on the
///    calling thread (see the top).
///    @return the current word (queued: not yet changed; applied: the word it replaced)
typedef unsigned (*ProcUpdateGateWorkModeFn)(unsigned mode);

/// 26 GetGateWorkMode. The current gate work mode word.
typedef unsigned (*ProcGetGateWorkModeFn)(void);

}  // extern "C"

// =========================================================================================
// Alarm plug-ins, bound by the core's alarm host on the loading thread. The host looks up
// "Dispatch" with dlsym; when present: fetch 0; hand in 14, 6, 9, 7, 10, 15. Then it calls
// the initialise function (code 0 when fetched, else the export "Initialize") and looks up
// the named exports "Start", "Stop", "ProcEvent", "SetParm" and "Release", in that order.
// A module without "Dispatch" receives nothing and stays loaded but inert.
// =========================================================================================
enum class AlarmCode : std::uint64_t {
  Initialize = 0,           // fetch    AlarmInitializeFn
  UpdateEvent = 14,         // hand in  AlarmUpdateEventFn
  GetEquipStatus_BYTE = 6,  // hand in  GetEquipStatusByteFn
  GetYXStatus = 9,          // hand in  GetYXStatusFn
  GetYCValue = 7,           // hand in  GetYCValueFn
  SetParam = 10,            // hand in  AlarmSetParamFn
  GetEventPackage = 15,     // hand in  AlarmGetEventPackageFn
};

// Named exports of an alarm plug-in (plain, unmangled; each optional for the core).
inline constexpr const char* kSymAlarmInitialize = "Initialize";  // AlarmExportInitializeFn
inline constexpr const char* kSymAlarmStart = "Start";            // AlarmExportStartFn
inline constexpr const char* kSymAlarmStop = "Stop";              // AlarmExportStopFn
inline constexpr const char* kSymAlarmProcEvent = "ProcEvent";    // ProcEventFn
inline constexpr const char* kSymAlarmSetParm = "SetParm";        // AlarmExportSetParmFn
inline constexpr const char* kSymAlarmRelease = "Release";        // AlarmExportReleaseFn

extern "C" {

/// 0  Initialize (code-0 form). Plug-in provides; loading thread; may block.
///    @param proc_code the plug-in's row
typedef int (*AlarmInitializeFn)(unsigned proc_code, CMsgRtn* msgs);

/// 14 UpdateEvent. Core provides; the plug-in raises a station text event (stored).
///    @param time the caller's for the call
///    @return 0 for a null text, else 1
typedef int (*AlarmUpdateEventFn)(unsigned sta, unsigned level, CTime* time, const char* text);

/// 10 SetParam. Core provides; the command entry, with the user's write right checked. Any
///    plug-in thread, also inside an entry the core called. Commands about plug-in instances,
///    the work mode and the background system commands are queued (see the top).
///    @return non-zero when accepted (executed, or queued for the delayed-command thread)
typedef int (*AlarmSetParamFn)(const char* user, unsigned sta, unsigned equip, const char* main,
                               const char* minor, const char* value);

/// 15 GetEventPackage. Core provides; the JSON array of the open events whose alarm scheme
///    shares a bit with mask. Copied with a terminating NUL into buf when shorter than len;
///    len is set to the text length either way.
///    @return 1 with open events, 0 without (len unchanged)
typedef int (*AlarmGetEventPackageFn)(long mask, unsigned char* buf, unsigned& len);

/// "Initialize": used only when code 0 is not provided; the result is ignored.
typedef int (*AlarmExportInitializeFn)(CMsgRtn* msgs);

/// "Start": service threads. Non-zero = success (the opposite of drivers and processors).
typedef int (*AlarmExportStartFn)(CMsgRtn* msgs);

/// "Stop", "Release": service and loading threads; results ignored. Release is called when
///    the core deletes the instance, before the module is closed, with no other call inside.
///    Either may join threads of the plug-in that are inside a core function right then.
typedef int (*AlarmExportStopFn)(void);
typedef int (*AlarmExportReleaseFn)(void);

/// "SetParm": a command for the plug-in, upper-cased by the core; command threads, also while
///    the delivery thread is inside "ProcEvent". A "RELOAD" for a loaded instance is its own.
typedef int (*AlarmExportSetParmFn)(const char* command, CMsgRtn* msgs);

}  // extern "C"

// =========================================================================================
// Code -> function type, so that both sides of an exchange are checked by the compiler
// (kel/dispatch_exchange.h). kFetch: the receiver of Dispatch provides the function.
// =========================================================================================
template <auto Code>
struct CodeFn;

#define KEL_CODE_FN(CODE, FN, FETCH)     \
  template <>                            \
  struct CodeFn<CODE> {                  \
    using type = FN;                     \
    static constexpr bool kFetch = FETCH; \
  }

KEL_CODE_FN(CoreCode::InitCoreHub, CoreInitCoreHubFn, true);
KEL_CODE_FN(CoreCode::StartService, CoreServiceFn, true);
KEL_CODE_FN(CoreCode::StopService, CoreServiceFn, true);
KEL_CODE_FN(CoreCode::ReleaseAll, CoreServiceFn, true);
KEL_CODE_FN(CoreCode::EventCallBack, CoreEventCallBackFn, false);
KEL_CODE_FN(CoreCode::SignalExit, CoreSignalExitFn, false);

KEL_CODE_FN(DrvCode::Initialize, DrvInitializeFn, true);
KEL_CODE_FN(DrvCode::Start, DrvStartFn, true);
KEL_CODE_FN(DrvCode::Stop, DrvStopFn, true);
KEL_CODE_FN(DrvCode::SetParm, DrvSetParmFn, true);
KEL_CODE_FN(DrvCode::ReleaseAll, DrvReleaseAllFn, true);
KEL_CODE_FN(DrvCode::Talk, DrvTalkFn, true);
KEL_CODE_FN(DrvCode::HasEquip, DrvHasEquipFn, true);
KEL_CODE_FN(DrvCode::UpdateEquipYC, DrvUpdateEquipYCFn, false);
KEL_CODE_FN(DrvCode::UpdateEquipYX, DrvUpdateEquipYXFn, false);
KEL_CODE_FN(DrvCode::UpdateEquipStatus, DrvUpdateEquipStatusFn, false);
KEL_CODE_FN(DrvCode::UpdateEquipEvent, DrvUpdateEquipEventFn, false);
KEL_CODE_FN(DrvCode::UpdateEquipEventEx, DrvUpdateEquipEventExFn, false);
KEL_CODE_FN(DrvCode::ProcExEquipEvent, DrvProcExEquipEventFn, false);
KEL_CODE_FN(DrvCode::UpSetParam, DrvUpSetParamFn, false);
KEL_CODE_FN(DrvCode::GetEquipStatus_BYTE, GetEquipStatusByteFn, false);
KEL_CODE_FN(DrvCode::GetYXStatus, GetYXStatusFn, false);
KEL_CODE_FN(DrvCode::GetYCValue, GetYCValueFn, false);
KEL_CODE_FN(DrvCode::GetEquipCount, DrvGetEquipCountFn, false);
KEL_CODE_FN(DrvCode::GetEquipNo, DrvGetEquipNoFn, false);
KEL_CODE_FN(DrvCode::GetEquipName, DrvGetEquipNameFn, false);
KEL_CODE_FN(DrvCode::GetValue, DrvGetValueFn, false);

KEL_CODE_FN(ProcCode::Initialize, ProcInitializeFn, true);
KEL_CODE_FN(ProcCode::InitializeNoCode, ProcInitializeNoCodeFn, true);
KEL_CODE_FN(ProcCode::Initialized, ProcInitializedFn, true);
KEL_CODE_FN(ProcCode::Start, ProcStartFn, true);
KEL_CODE_FN(ProcCode::Stop, ProcStopFn, true);
KEL_CODE_FN(ProcCode::SetParm, ProcSetParmFn, true);
KEL_CODE_FN(ProcCode::ReleaseAll, ProcReleaseAllFn, true);
KEL_CODE_FN(ProcCode::GetValue, ProcGetValueFn, true);
KEL_CODE_FN(ProcCode::GetServiceState, ProcServiceStateFn, true);
KEL_CODE_FN(ProcCode::UpGetServiceState, ProcServiceStateFn, false);
KEL_CODE_FN(ProcCode::DownPassSetParm, ProcDownPassSetParmFn, true);
KEL_CODE_FN(ProcCode::UpSetParam, ProcUpSetParamFn, false);
KEL_CODE_FN(ProcCode::UpGetEquipStatus, ProcUpGetEquipStatusFn, false);
KEL_CODE_FN(ProcCode::UpGetEquipStatusEx, ProcUpGetEquipStatusFn, false);
KEL_CODE_FN(ProcCode::UpGetYCValue, GetYCValueFn, false);
KEL_CODE_FN(ProcCode::UpGetYXStatus, GetYXStatusFn, false);
KEL_CODE_FN(ProcCode::UpEvent, ProcUpEventFn, false);
KEL_CODE_FN(ProcCode::BeLegalUser, ProcBeLegalUserFn, false);
KEL_CODE_FN(ProcCode::GetUserContext, ProcGetUserContextFn, false);
KEL_CODE_FN(ProcCode::PermitRead, ProcPermitReadFn, false);
KEL_CODE_FN(ProcCode::ModiPwd, ProcModiPwdFn, false);
KEL_CODE_FN(ProcCode::GetAuthFinger, ProcGetAuthFingerFn, false);
KEL_CODE_FN(ProcCode::BeUser, ProcBeUserFn, false);
KEL_CODE_FN(ProcCode::UpYCReadWritable, ProcReadWritableFn, false);
KEL_CODE_FN(ProcCode::UpYXReadWritable, ProcReadWritableFn, false);
KEL_CODE_FN(ProcCode::UpdateEquipYC, DrvUpdateEquipYCFn, false);
KEL_CODE_FN(ProcCode::UpdateEquipYX, DrvUpdateEquipYXFn, false);
KEL_CODE_FN(ProcCode::UpdateEquipStatus, DrvUpdateEquipStatusFn, false);
KEL_CODE_FN(ProcCode::UpdateEquipEvent, DrvUpdateEquipEventExFn, false);
KEL_CODE_FN(ProcCode::UpdateGateWorkMode, ProcUpdateGateWorkModeFn, false);
KEL_CODE_FN(ProcCode::GetGateWorkMode, ProcGetGateWorkModeFn, false);

KEL_CODE_FN(AlarmCode::Initialize, AlarmInitializeFn, true);
KEL_CODE_FN(AlarmCode::UpdateEvent, AlarmUpdateEventFn, false);
KEL_CODE_FN(AlarmCode::GetEquipStatus_BYTE, GetEquipStatusByteFn, false);
KEL_CODE_FN(AlarmCode::GetYXStatus, GetYXStatusFn, false);
KEL_CODE_FN(AlarmCode::GetYCValue, GetYCValueFn, false);
KEL_CODE_FN(AlarmCode::SetParam, AlarmSetParamFn, false);
KEL_CODE_FN(AlarmCode::GetEventPackage, AlarmGetEventPackageFn, false);

#undef KEL_CODE_FN

// The function type of a code, e.g. kel::FnOf<kel::ProcCode::UpSetParam> fpUpSetParam.
template <auto Code>
using FnOf = typename CodeFn<Code>::type;

}  // namespace kel
