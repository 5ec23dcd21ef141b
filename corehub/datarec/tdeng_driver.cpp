// CTDEngineDriver: opening "libtaos.so", binding its nineteen functions and the wrappers that
// stand in with neutral answers while unbound. Libraries opened here are never closed (see
// KeepLoaded below).
#include "corehub/datarec/tdeng_driver.h"

#include <mutex>
#include <vector>

#include "common/kept_for_life.h"
#include "common/module_frame.h"
#include "common/module_loader.h"

// Shared by every driver in the process and never reset, since release() leaves it set;
// taos_cleanup therefore keeps running after a re-initialize.
std::atomic<bool> CTDEngineDriver::m_bAccessed{false};

namespace {

// The client library runs its own threads, which may still call back after a driver object
// is gone, so a library once opened stays loaded until the process ends: one handle per
// library is kept here; further opens of it only add references, dropped again at once.
void KeepLoaded(CModuleHandle&& handle)
{
    // Serialises drivers that initialise from different threads, since they all share one list.
    static std::mutex lock;
    static auto* kept = KeptForLife(new std::vector<CModuleHandle>);  // deliberately never destroyed
    std::lock_guard<std::mutex> guard(lock);
    // Two opens of the same file yield the same native handle with the loader's reference count
    // raised. A match therefore means this handle only added a reference, which Close gives back,
    // and the first handle stays in the list.
    for (const CModuleHandle& h : *kept)
        if (h.Native() == handle.Native()) {
            handle.Close();
            return;
        }
    kept->push_back(std::move(handle));
}

}  // namespace

// Only stores the name. The driver stays unbound, with every wrapper answering neutrally, until
// initialize succeeds.
CTDEngineDriver::CTDEngineDriver(std::string libraryName) : m_name(std::move(libraryName)) {}

CTDEngineDriver::~CTDEngineDriver()
{
    // Clears the bound functions only; the library is not closed here.
    release();
}

bool CTDEngineDriver::initialize(std::string& error)
{
    // Unbinds first, so a failed re-initialize leaves the driver unbound rather than holding the
    // previous library's functions.
    release();
    CModuleHandle library;
    // RTLD_LAZY resolves the library's own references on first call rather than at open.
    if (!library.Open(m_name, RTLD_LAZY)) {
        error = msgLoadDLLfailed(m_name);
        return false;
    }
    // Symbols go into this local set, so m_fn never holds a partial binding: it is replaced only
    // after all nineteen symbols are found.
    Functions fn;
    // In the order of the client's interface table; the first one missing ends the binding.
    const struct {
        const char* name;
        void** slot;
    } table[] = {
        {"taos_cleanup", reinterpret_cast<void**>(&fn.cleanup)},
        {"taos_init", reinterpret_cast<void**>(&fn.init)},
        {"taos_connect", reinterpret_cast<void**>(&fn.connect)},
        {"taos_close", reinterpret_cast<void**>(&fn.close)},
        {"taos_query", reinterpret_cast<void**>(&fn.query)},
        {"taos_fetch_row", reinterpret_cast<void**>(&fn.fetch_row)},
        {"taos_result_precision", reinterpret_cast<void**>(&fn.result_precision)},
        {"taos_free_result", reinterpret_cast<void**>(&fn.free_result)},
        {"taos_field_count", reinterpret_cast<void**>(&fn.field_count)},
        {"taos_affected_rows", reinterpret_cast<void**>(&fn.affected_rows)},
        {"taos_select_db", reinterpret_cast<void**>(&fn.select_db)},
        {"taos_stop_query", reinterpret_cast<void**>(&fn.stop_query)},
        {"taos_is_null", reinterpret_cast<void**>(&fn.is_null)},
        {"taos_fetch_rows_a", reinterpret_cast<void**>(&fn.fetch_rows_a)},
        {"taos_num_fields", reinterpret_cast<void**>(&fn.num_fields)},
        {"taos_fetch_fields", reinterpret_cast<void**>(&fn.fetch_fields)},
        {"taos_errstr", reinterpret_cast<void**>(&fn.errstr)},
        {"taos_errno", reinterpret_cast<void**>(&fn.errno_)},
        {"taos_query_a", reinterpret_cast<void**>(&fn.query_a)},
    };
    for (const auto& entry : table) {
        *entry.slot = library.RawSymbol(entry.name);
        if (*entry.slot == nullptr) {
            error = msgLoadDLLSymbolFailed(m_name);
            // A library that opened but lacks a symbol is still kept loaded, not closed, like
            // every library opened here.
            KeepLoaded(std::move(library));
            return false;
        }
    }
    KeepLoaded(std::move(library));
    // The pointers are copied in before m_bound is set, so isBound turns true only once the whole
    // binding is in place.
    m_fn = fn;
    m_bound = true;
    return true;
}

void CTDEngineDriver::release()
{
    // Null pointers make each wrapper below take its neutral branch.
    m_fn = Functions{};
    m_bound = false;
}

void CTDEngineDriver::taos_cleanup()
{
    // Runs only if some driver in the process has attempted a connection; when unbound, or when no
    // connect was ever tried, it does nothing.
    if (m_fn.cleanup != nullptr && m_bAccessed.load())
        m_fn.cleanup();
}

int CTDEngineDriver::taos_init()
{
    return m_fn.init != nullptr ? m_fn.init() : 0;
}

TAOS* CTDEngineDriver::taos_connect(const char* ip, const char* user, const char* pass,
                                    const char* db, uint16_t port)
{
    if (m_fn.connect == nullptr)
        return nullptr;
    // Set before the call, so a connect that fails still counts as access and lets taos_cleanup
    // run.
    m_bAccessed.store(true);
    return m_fn.connect(ip, user, pass, db, port);
}

void CTDEngineDriver::taos_close(TAOS* taos)
{
    if (m_fn.close != nullptr)
        m_fn.close(taos);
}

TAOS_RES* CTDEngineDriver::taos_query(TAOS* taos, const char* sql)
{
    return m_fn.query != nullptr ? m_fn.query(taos, sql) : nullptr;
}

TAOS_ROW CTDEngineDriver::taos_fetch_row(TAOS_RES* res)
{
    return m_fn.fetch_row != nullptr ? m_fn.fetch_row(res) : nullptr;
}

int CTDEngineDriver::taos_result_precision(TAOS_RES* res)
{
    return m_fn.result_precision != nullptr ? m_fn.result_precision(res) : 0;
}

void CTDEngineDriver::taos_free_result(TAOS_RES* res)
{
    if (m_fn.free_result != nullptr)
        m_fn.free_result(res);
}

int CTDEngineDriver::taos_field_count(TAOS_RES* res)
{
    return m_fn.field_count != nullptr ? m_fn.field_count(res) : 0;
}

int CTDEngineDriver::taos_affected_rows(TAOS_RES* res)
{
    return m_fn.affected_rows != nullptr ? m_fn.affected_rows(res) : 0;
}

int CTDEngineDriver::taos_select_db(TAOS* taos, const char* db)
{
    // When unbound, select_db and taos_errno give m_fallbackError (-1), so a caller's nonzero
    // check sees a failure; the other int wrappers give 0.
    return m_fn.select_db != nullptr ? m_fn.select_db(taos, db) : m_fallbackError;
}

void CTDEngineDriver::taos_stop_query(TAOS_RES* res)
{
    if (m_fn.stop_query != nullptr)
        m_fn.stop_query(res);
}

bool CTDEngineDriver::taos_is_null(TAOS_RES* res, int32_t row, int32_t col)
{
    return m_fn.is_null != nullptr ? m_fn.is_null(res, row, col) : false;
}

void CTDEngineDriver::taos_fetch_rows_a(TAOS_RES* res, taos_fetch_cb fp, void* param)
{
    if (m_fn.fetch_rows_a != nullptr)
        m_fn.fetch_rows_a(res, fp, param);
}

int CTDEngineDriver::taos_num_fields(TAOS_RES* res)
{
    return m_fn.num_fields != nullptr ? m_fn.num_fields(res) : 0;
}

TAOS_FIELD* CTDEngineDriver::taos_fetch_fields(TAOS_RES* res)
{
    return m_fn.fetch_fields != nullptr ? m_fn.fetch_fields(res) : nullptr;
}

const char* CTDEngineDriver::taos_errstr(TAOS_RES* res)
{
    // When unbound this returns null, so a caller that prints the text must check for it.
    return m_fn.errstr != nullptr ? m_fn.errstr(res) : nullptr;
}

int CTDEngineDriver::taos_errno(TAOS_RES* res)
{
    return m_fn.errno_ != nullptr ? m_fn.errno_(res) : m_fallbackError;
}

// When unbound, neither this nor taos_fetch_rows_a ever invokes fp.
void CTDEngineDriver::taos_query_a(TAOS* taos, const char* sql, taos_query_cb fp, void* param)
{
    if (m_fn.query_a != nullptr)
        m_fn.query_a(taos, sql, fp, param);
}
