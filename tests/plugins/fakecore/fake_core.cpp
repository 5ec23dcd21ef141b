// A stand-in for the core library, loaded by the real hubd in the daemon's tests.
// It serves the core's Dispatch codes 1-4, 120 and 121, writes one line per call into the file
// named by FAKECORE_LOG, and follows instructions from its environment (read at each call):
//   FAKECORE_INIT_RESULT=n     InitCoreHub returns n (default 0)
//   FAKECORE_INIT_SLEEP_MS=n   InitCoreHub sleeps n ms before returning
//   FAKECORE_EVENTS=t1\nt2...  after StartService, hand each text to the event callback;
//                              "<null>" passes a null text, "<empty>" a length of 0
//   FAKECORE_EVENT_THREADS=n   hand the list over from n threads at once (default 1)
//   FAKECORE_EXIT_AFTER_MS=n   after StartService, ask the daemon to exit through code 121
// Its threads are joined by StopService, so a daemon that stops the core leaves none behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kel/dispatch_exchange.h"

namespace {

kel::CoreEventCallBackFn fpEventCallBack = nullptr;
kel::CoreSignalExitFn fpSignalExit = nullptr;
std::mutex workersLock;
std::vector<std::thread> workers;

// One write per line, so lines from several threads never interleave.
void record(const std::string& line) {
  const char* path = std::getenv("FAKECORE_LOG");
  if (path == nullptr) {
    return;
  }
  if (FILE* f = std::fopen(path, "a")) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

long envNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

std::vector<std::string> eventTexts() {
  std::vector<std::string> texts;
  const char* all = std::getenv("FAKECORE_EVENTS");
  if (all == nullptr) {
    return texts;
  }
  std::string rest = all;
  for (std::size_t at = rest.find('\n'); at != std::string::npos; at = rest.find('\n')) {
    texts.push_back(rest.substr(0, at));
    rest.erase(0, at + 1);
  }
  if (!rest.empty()) {
    texts.push_back(rest);
  }
  return texts;
}

void sendEvents(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (fpEventCallBack == nullptr) {
      return;
    }
    if (text == "<null>") {
      fpEventCallBack(nullptr, 5);
    } else if (text == "<empty>") {
      fpEventCallBack("{}", 0);
    } else {
      // Hand over a copy without a terminator beyond its length, as the core may.
      std::vector<char> copy(text.begin(), text.end());
      fpEventCallBack(copy.data(), static_cast<unsigned>(copy.size()));
    }
  }
}

int InitCoreHub(unsigned station) {
  record("InitCoreHub " + std::to_string(station));
  if (long ms = envNumber("FAKECORE_INIT_SLEEP_MS", 0); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  return static_cast<int>(envNumber("FAKECORE_INIT_RESULT", 0));
}

int StartService() {
  record("StartService");
  std::lock_guard<std::mutex> hold(workersLock);
  std::vector<std::string> texts = eventTexts();
  if (!texts.empty()) {
    long threads = envNumber("FAKECORE_EVENT_THREADS", 1);
    for (long i = 0; i < threads; ++i) {
      workers.emplace_back([texts] { sendEvents(texts); });
    }
  }
  if (long ms = envNumber("FAKECORE_EXIT_AFTER_MS", -1); ms >= 0) {
    workers.emplace_back([ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      record("SignalExit");
      if (fpSignalExit != nullptr) {
        fpSignalExit();
      }
    });
  }
  return 1;
}

int StopService() {
  record("StopService");
  std::lock_guard<std::mutex> hold(workersLock);
  for (std::thread& worker : workers) {
    worker.join();
  }
  workers.clear();
  return 1;
}

int ReleaseAll() {
  record("ReleaseAll");
  return 0;
}

__attribute__((destructor)) void onUnload() { record("unloaded"); }

}  // namespace

extern "C" int Dispatch(DispatchRecord* rec) {
  if (rec != nullptr) {
    record("Dispatch " + std::to_string(rec->kind) + " " + std::to_string(rec->code) +
           (rec->data != 0 ? " set" : " null"));
  }
  static const kel::ExchangeEntry table[] = {
      kel::give<kel::CoreCode::InitCoreHub>(&InitCoreHub),
      kel::give<kel::CoreCode::StartService>(&StartService),
      kel::give<kel::CoreCode::StopService>(&StopService),
      kel::give<kel::CoreCode::ReleaseAll>(&ReleaseAll),
      kel::take<kel::CoreCode::EventCallBack>(fpEventCallBack),
      kel::take<kel::CoreCode::SignalExit>(fpSignalExit),
  };
  return kel::answerDispatch(rec, table);
}
