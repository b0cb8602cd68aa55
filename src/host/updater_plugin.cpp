/*
 * Serves two page operations, "check" and "download_and_install", over one shared state that the
 * returned handler keeps alive. A check stores its offer there, and a download takes the offer
 * from there, so a check has to succeed first. The blocking work runs on detached threads, and the
 * mutex is held only around the shared fields, not during network work.
 */
#include "host/updater_plugin.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace orv::host {
namespace {

struct PluginState {
  explicit PluginState(UpdaterConfig c) : updater(std::move(c)) {}
  Updater updater;
  std::mutex mu;
  std::optional<UpdateOffer> pending;  // the offer of the last check
  bool downloading = false;
};

// Runs fn on a thread of its own; the page hears of any failure as a refusal.
void on_thread(Responder r, std::function<void()> fn) {
  try {
    std::thread([r, fn = std::move(fn)] {
      // An exception that left the thread's function would end the whole process, so both handlers
      // turn it into a refusal.
      try {
        fn();
      } catch (const std::exception& e) {
        r.reject(std::string("updater failed: ") + e.what());
      } catch (...) {
        r.reject("updater failed");
      }
    }).detach();
  } catch (const std::system_error&) {
    r.reject("updater failed: no thread could be started");
  }
}

}  // namespace

PluginOps updater_plugin(UpdaterConfig config) {
  auto st = std::make_shared<PluginState>(std::move(config));
  return [st](App& app, const std::string& op, const nlohmann::json&, const std::shared_ptr<HostWindow>& caller,
              Responder r) -> bool {
    if (op == "check") {
      on_thread(r, [st, r] {
        CheckResult res = st->updater.check();
        {
          std::lock_guard<std::mutex> lk(st->mu);
          // A failed check keeps the earlier offer; a successful one that finds nothing newer
          // clears it.
          if (res.error.empty()) st->pending = res.offer;
        }
        if (!res.error.empty()) return r.reject(res.error);
        if (!res.offer) return r.resolve(nullptr);
        r.resolve(offer_json(*res.offer, st->updater.config().current_version));
      });
      return true;
    }
    if (op == "download_and_install") {
      UpdateOffer offer;
      {
        // Testing and setting the flag under one lock keeps two calls from both starting a
        // download.
        std::lock_guard<std::mutex> lk(st->mu);
        if (st->downloading) {
          r.reject("an update download is already running");
          return true;
        }
        if (!st->pending) {
          r.reject("updater: no pending update (check first)");
          return true;
        }
        offer = *st->pending;
        st->downloading = true;
      }
      std::string label = caller ? caller->label() : std::string("main");
      on_thread(r, [st, r, offer, label, &app] {
        std::string err;
        try {
          err = st->updater.download_and_install(
              offer, [&](const DownloadEvent& ev) { app.emit_to(label, kUpdaterProgressEvent, event_json(ev)); });
        } catch (...) {
          // Without this reset, each later download would be refused as already running; the
          // rethrow lets on_thread answer the page.
          std::lock_guard<std::mutex> lk(st->mu);
          st->downloading = false;
          throw;
        }
        {
          std::lock_guard<std::mutex> lk(st->mu);
          st->downloading = false;
          // After a failure the offer stays, so the page can retry without a new check.
          if (err.empty()) st->pending.reset();  // installed: a restart runs it
        }
        if (!err.empty()) return r.reject(err);
        r.resolve(nullptr);
      });
      return true;
    }
    // Only an unknown operation gives false; a refused one still counts as handled.
    return false;
  };
}

}  // namespace orv::host
