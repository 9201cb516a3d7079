#include "lib/tidewheel/event_loop.h"

#include <unordered_map>

#include "lib/tidewheel/connection.h"
#include "lib/tidewheel/logger.h"
#include "lib/tidewheel/poll_manager.h"

namespace tidewheel {

namespace {
// The shutdown tick lives beside the options handed to connections.
struct LoopSettings {
  convoy::Duration tick = std::chrono::seconds(1);
};
thread_local LoopSettings* applying = nullptr;
}  // namespace

Option WithOnPrepare(OnPrepare cb) {
  return {[cb = std::move(cb)](Options& o) { o.onPrepare = cb; }};
}
Option WithReadTimeout(convoy::Duration d) {
  return {[d](Options& o) { o.readTimeout = d; }};
}
Option WithIdleTimeout(convoy::Duration d) {
  return {[d](Options& o) { o.idleTimeout = d; }};
}
Option WithShutdownTick(convoy::Duration d) {
  return {[d](Options&) {
    if (applying != nullptr && d.count() > 0) applying->tick = d;
  }};
}

namespace {

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(std::unique_ptr<Listener> ln, Options opts, convoy::Duration tick, std::function<void(convoy::Error)> onQuit)
      : ln_(std::move(ln)), opts_(std::move(opts)), tick_(tick), onQuit_(std::move(onQuit)) {}


  convoy::Error Run() {
    Poll* p = PollManager().Pick();
    if (p == nullptr) {
      convoy::Error err = convoy::Error::New("tidewheel: no poller running");
      onQuit_(err);
      return err;
    }
    // The listener's operator comes from the poller and goes back when the
    // server record is dropped.
    op_ = p->Alloc();
    op_->FD = ln_->Fd();
    std::weak_ptr<Server> weak = shared_from_this();
    op_->OnRead = [weak](Poll*) -> convoy::Error {
      auto self = weak.lock();
      return self ? self->onRead() : convoy::Error();
    };
    op_->OnHup = [weak](Poll*) -> convoy::Error {
      if (auto self = weak.lock()) self->onQuit_(convoy::Error::New("listener close"));
      return {};
    };
    if (convoy::Error err = op_->Control(PollRegisterRead)) {
      onQuit_(err);
      return err;
    }
    return {};
  }

  convoy::Error onRead() {
    auto accepted = ln_->Accept();
    if (!accepted) {
      convoy::Error err = accepted.error();
      if (err.Text().find("closed") != std::string::npos) {
        (void)op_->Control(PollUnregister);
        onQuit_(err);
      } else {
        Logf("TIDEWHEEL: accept conn failed: %s\n", err.Text());
      }
      return err;
    }
    if (!*accepted) return {};
    auto [conn, err] = Connection::Make(**accepted, &opts_);
    (void)err;
    if (!conn->IsActive()) return {};
    int fd = conn->Fd();
    std::weak_ptr<Server> weak = shared_from_this();
    conn->AddCloseCallback([weak, fd](Connection&) -> convoy::Error {
      if (auto self = weak.lock()) {
        std::lock_guard lk(self->mu_);
        self->connections_.erase(fd);
      }
      return {};
    });
    {
      std::lock_guard lk(mu_);
      connections_[fd] = conn;
    }
    // A connection closed between Make and here has already run its close
    // callbacks; drop the entry it could not remove.
    if (!conn->IsActive()) {
      std::lock_guard lk(mu_);
      auto it = connections_.find(fd);
      if (it != connections_.end() && it->second == conn) connections_.erase(it);
    }
    conn->onConnect();
    return {};
  }

  convoy::Error Close(const convoy::Context& ctx) {
    if (op_ != nullptr) {
      (void)op_->Control(PollUnregister);
      op_->Free();  // waits while the poller is accepting on it
      op_ = nullptr;
    }
    (void)ln_->Close();
    for (;;) {
      std::vector<std::shared_ptr<Connection>> seen;
      {
        std::lock_guard lk(mu_);
        for (auto& [fd, c] : connections_) seen.push_back(c);
      }
      for (auto& c : seen) {
        if (c->isIdle()) c->Close();
      }
      if (seen.empty()) return {};
      if (ctx.WaitFor(tick_)) return ctx.Err();
    }
  }

 private:
  std::unique_ptr<Listener> ln_;
  Options opts_;
  convoy::Duration tick_;
  std::function<void(convoy::Error)> onQuit_;
  FDOperator* op_ = nullptr;
  std::mutex mu_;
  std::unordered_map<int, std::shared_ptr<Connection>> connections_;
};

class eventLoop final : public EventLoop {
 public:
  eventLoop(Options opts, convoy::Duration tick) : opts_(std::move(opts)), tick_(tick) {}

  convoy::Error Serve(std::unique_ptr<ListenSocket> ln) override {
    auto converted = ConvertListener(std::move(ln));
    if (!converted) return converted.error();
    {
      std::lock_guard lk(mu_);
      svr_ = std::make_shared<Server>(std::move(*converted), opts_, tick_, [this](convoy::Error e) { quit(e); });
      (void)svr_->Run();
    }
    return waitQuit();
  }

  convoy::Error Shutdown(const convoy::Context& ctx) override {
    std::shared_ptr<Server> svr;
    {
      std::lock_guard lk(mu_);
      svr = std::move(svr_);
      svr_.reset();
    }
    if (!svr) return {};
    quit({});
    return svr->Close(ctx);
  }

 private:
  convoy::Error waitQuit() {
    std::unique_lock lk(stopMu_);
    stopCv_.wait(lk, [&] { return stop_.has_value(); });
    return *stop_;
  }

  void quit(convoy::Error err) {
    {
      std::lock_guard lk(stopMu_);
      if (stop_) return;
      stop_ = std::move(err);
    }
    stopCv_.notify_all();
  }

  Options opts_;
  convoy::Duration tick_;
  std::mutex mu_;
  std::shared_ptr<Server> svr_;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  std::optional<convoy::Error> stop_;
};

}  // namespace

std::unique_ptr<EventLoop> NewEventLoop(OnRequest onRequest, std::initializer_list<Option> opts) {
  return NewEventLoop(std::move(onRequest), std::vector<Option>(opts));
}

std::unique_ptr<EventLoop> NewEventLoop(OnRequest onRequest, const std::vector<Option>& opts) {
  Options o;
  o.onRequest = std::move(onRequest);
  LoopSettings settings;
  applying = &settings;
  for (const Option& opt : opts) opt.f(o);
  applying = nullptr;
  return std::make_unique<eventLoop>(std::move(o), settings.tick);
}

}  // namespace tidewheel
