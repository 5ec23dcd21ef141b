// The pool's operations. Two deliberate departures from the plain scheme, both about trust in
// a connection that comes back or sits idle: a connection returned with auto-commit off is
// rolled back before auto-commit goes on again (switching it on would commit the caller's
// half-done work), and a dead idle connection (server restart, wait_timeout, KILL) is
// discarded without using up one of the three connection attempts of the request.
#include "db_hold.h"

#include "common/dbhold_client.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <mysql_driver.h>

#include <algorithm>
#include <chrono>

namespace {

// The server's answers to a user name or password it does not accept.
bool isLoginRefusal(int code) {
    return code == 1045 || code == 1698;
}

}  // namespace

CDbHold::CDbHold(std::string url, std::string user, std::string password, std::string database, Warn warn)
    : url_(std::move(url)),
      user_(std::move(user)),
      password_(std::move(password)),
      database_(std::move(database)),
      warn_(std::move(warn)) {
    try {
        driver_ = sql::mysql::get_mysql_driver_instance();
    } catch (const sql::SQLException& e) {
        printConnectError(e);
    } catch (const std::runtime_error& e) {
        printRuntimeError("imp", "CDbHold", 193, e);
    }
}

CDbHold::~CDbHold() {
    destroyAll();
}

uint64_t CDbHold::inUse() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
}

size_t CDbHold::idleCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

sql::Connection* CDbHold::create() {
    if (!driver_) {
        return nullptr;
    }
    sql::Connection* c = nullptr;
    try {
        c = driver_->connect(url_, user_, password_);
        if (c) {
            c->setSchema(database_);
        }
    } catch (const sql::SQLException& e) {
        printConnectError(e);
        lastError_ = {e.getErrorCode(), e.what()};
    } catch (const std::runtime_error& e) {
        printRuntimeError("imp", "create", 230, e);
        lastError_ = {0, e.what()};
    }
    return c;  // also when setSchema failed: the caller then meets "No database selected"
}

sql::Connection* CDbHold::getConnection(int timeoutMs) {
    std::vector<std::string> warnings;
    sql::Connection* given = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!returned_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return inUse_ < maxInUse_; })) {
            return nullptr;
        }
        uint64_t attempts = 0;
        for (;;) {
            sql::Connection* c = nullptr;
            if (!idle_.empty()) {
                c = idle_.front();
                idle_.pop_front();
                // A dead idle connection says nothing about the server now: drop it and look
                // again, without counting it as an attempt.
                if (!c->isValid()) {
                    delete c;
                    continue;
                }
            } else {
                if (attempts++ >= attempts_) {
                    break;
                }
                c = create();
                if (c && !c->isValid()) {
                    delete c;
                    c = nullptr;
                }
                if (!c) {
                    continue;
                }
            }
            busy_.push_back(c);
            ++inUse_;
            given = c;
            break;
        }
        if (given != nullptr || attempts > 0) {
            warnings = noteConnect(given != nullptr);
        }
    }
    if (given == nullptr) {
        // The slot this request waited for is still free: let the next waiter try it rather
        // than sleep out its time-out.
        returned_.notify_one();
    }
    if (warn_) {
        for (const std::string& text : warnings) warn_(text);
    }
    return given;
}

std::vector<std::string> CDbHold::noteConnect(bool connected) {
    std::vector<std::string> warnings;
    const auto now = std::chrono::steady_clock::now();
    if (connected) {
        if (failingSince_) {
            const auto away = std::chrono::duration_cast<std::chrono::seconds>(now - *failingSince_).count();
            warnings.push_back("database connections work again, after " + std::to_string(away) + " s away");
            failingSince_.reset();
        }
        return warnings;
    }
    if (!failingSince_) {
        failingSince_ = now;
        warnings.push_back("database connections are failing (" + url_ + ", error " +
                           std::to_string(lastError_.code) + ": " + lastError_.text +
                           "); the console shows each attempt, the log the return");
    }
    if (isLoginRefusal(lastError_.code) && !loginRefusalLogged_) {
        // Said once: a wrong password does not heal by itself, and every request would repeat it.
        loginRefusalLogged_ = true;
        warnings.push_back("the database server refused the login of user " + user_.substr(0, 3) +
                           "*: check USER and PASSWORD in the connection section named by [PARAMETER] CONFIGDB");
    }
    return warnings;
}

void CDbHold::releaseConnection(sql::Connection* c) {
    if (!c) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(busy_.begin(), busy_.end(), c);
        if (it == busy_.end()) {
            return;  // not ours, or returned twice: neither counted nor deleted
        }
        busy_.erase(it);
        --inUse_;
        bool keep = c->isValid();
        if (keep) {
            try {
                if (!c->getAutoCommit()) {
                    c->rollback();
                    c->setAutoCommit(true);
                }
            } catch (const sql::SQLException& e) {
                printSqlError("imp", "releaseConnection", 297, e, SqlCodeLabel::Plain);
                keep = false;  // its transaction state is unknown: not for the next user
            }
            keep = keep && c->isValid();
        }
        if (keep) {
            idle_.push_back(c);
        } else {
            delete c;
        }
    }
    returned_.notify_one();
}

void CDbHold::destroyAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* c : idle_) delete c;
    for (auto* c : busy_) delete c;
    idle_.clear();
    busy_.clear();
    inUse_ = 0;
}
