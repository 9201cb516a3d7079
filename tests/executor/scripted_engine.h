// A scripted transfer engine for executor tests: installed as the Migrator
// factory, it runs a test-given behaviour per object and records what it saw.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/operator.h"
#include "bee/migrator.h"

namespace convoy::tests::executor {

// Passes every operation to the wrapped operator and counts proxy switches.
class CountingOperator final : public api::Operator {
 public:
  explicit CountingOperator(std::shared_ptr<api::Operator> in) : in_(std::move(in)) {}
  api::OpResult<api::RespAbortUpload> AbortUpload(const api::ReqAbortUpload& r) override { return in_->AbortUpload(r); }
  api::OpResult<api::RespCompleteUpload> CompleteUpload(const api::ReqCompleteUpload& r) override {
    return in_->CompleteUpload(r);
  }
  api::OpResult<api::RespCreateUpload> CreateUpload(const api::ReqCreateUpload& r) override {
    return in_->CreateUpload(r);
  }
  api::OpResult<api::RespDeleteObject> DeleteObject(const api::ReqDeleteObject& r) override {
    return in_->DeleteObject(r);
  }
  api::OpResult<api::RespGetObject> GetObject(const api::ReqGetObject& r) override { return in_->GetObject(r); }
  api::OpResult<api::RespHeadBucket> HeadBucket(const api::ReqHeadBucket& r) override { return in_->HeadBucket(r); }
  api::OpResult<api::RespHeadObject> HeadObject(const api::ReqHeadObject& r) override { return in_->HeadObject(r); }
  api::OpResult<api::RespListObjects> ListObjects(api::ReqListObjects& r) override { return in_->ListObjects(r); }
  api::OpResult<api::RespListParts> ListParts(const api::ReqListParts& r) override { return in_->ListParts(r); }
  void ModifyHostConv(const std::string& h, const std::vector<std::string>& a) override { in_->ModifyHostConv(h, a); }
  api::OpResult<api::RespPutObject> PutObject(const api::ReqPutObject& r) override { return in_->PutObject(r); }
  void SetFileBktScan(bool on) override { in_->SetFileBktScan(on); }
  std::string Type() const override { return in_->Type(); }
  void UpdateProxy(const std::string& proxy) override {
    {
      std::lock_guard lk(mu);
      proxies.push_back(proxy);
    }
    if (throwOnProxy) throw std::runtime_error("proxy switch failed");
    in_->UpdateProxy(proxy);
  }
  api::OpResult<api::RespUploadPart> UploadPart(const api::ReqUploadPart& r) override { return in_->UploadPart(r); }
  api::HTTPTransport* getHTTPTransport() override { return in_->getHTTPTransport(); }

  std::mutex mu;
  std::vector<std::string> proxies;
  bool throwOnProxy = false;

 private:
  std::shared_ptr<api::Operator> in_;
};

// The state every scripted migrator of a test shares.
struct EngineScript {
  // Runs for each object; the default marks it copied (1 byte, 1 object).
  std::function<void(bee::MigrateKey&, const Context&)> behaviour = [](bee::MigrateKey& key, const Context&) {
    key.RecordProgressObjBytes(1);
    key.RecordProgressObjCount(1);
    key.Status = bee::MigStatusSuccess;
  };
  bool throwOnBuild = false;
  bool throwOnProxy = false;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> started;          // keys in the order DoMigrate began
  std::map<std::string, int> flows;          // key -> FlowNum it ran with
  int running = 0;
  int maxRunning = 0;
  std::shared_ptr<CountingOperator> src;

  // A gate that blocks objects until opened (or the run is cancelled).
  std::set<std::string> opened;
  bool openAll = false;
  void Open(const std::string& key) {
    std::lock_guard lk(mu);
    opened.insert(key);
    cv.notify_all();
  }
  void OpenAll() {
    std::lock_guard lk(mu);
    openAll = true;
    cv.notify_all();
  }
  // Waits until `key` is opened or `ctx` ends; true when opened.
  bool WaitGate(const std::string& key, const Context& ctx) {
    auto reg = ctx.OnDone([this] {
      std::lock_guard lk(mu);
      cv.notify_all();
    });
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return openAll || opened.count(key) || ctx.Done(); });
    return !ctx.Done() || openAll || opened.count(key);
  }
  bool Started(const std::string& key) const {
    std::lock_guard lk(mu);
    return std::find(started.begin(), started.end(), key) != started.end();
  }
  int Running() const {
    std::lock_guard lk(mu);
    return running;
  }
};

class ScriptedMigrator final : public bee::Migrator {
 public:
  ScriptedMigrator(const bee::MigratorInfo& info, std::shared_ptr<EngineScript> s) : Migrator(info), s_(std::move(s)) {}
  void DoMigrate(bee::MigrateKey& key, const Context& ctx) override {
    {
      std::lock_guard lk(s_->mu);
      s_->started.push_back(key.Key);
      s_->flows[key.Key] = key.FlowNum;
      s_->maxRunning = std::max(s_->maxRunning, ++s_->running);
      s_->cv.notify_all();
    }
    struct Leave {
      EngineScript* s;
      ~Leave() {
        std::lock_guard lk(s->mu);
        --s->running;
        s->cv.notify_all();
      }
    } leave{s_.get()};
    s_->behaviour(key, ctx);
  }

 private:
  std::shared_ptr<EngineScript> s_;
};

// Installs the scripted engine for the life of the object.
class ScriptedEngine {
 public:
  ScriptedEngine() : script(std::make_shared<EngineScript>()) {
    auto s = script;
    old_ = bee::SetMigratorFactory([s](const bee::MigratorInfo& info) -> std::shared_ptr<bee::Migrator> {
      if (s->throwOnBuild) throw std::runtime_error("engine set-up failed");
      bee::MigratorInfo mine = info;
      auto counting = std::make_shared<CountingOperator>(info.Src);
      counting->throwOnProxy = s->throwOnProxy;
      {
        std::lock_guard lk(s->mu);
        s->src = counting;
      }
      mine.Src = counting;
      return std::make_shared<ScriptedMigrator>(mine, s);
    });
  }
  ~ScriptedEngine() { bee::SetMigratorFactory(old_); }
  std::shared_ptr<EngineScript> script;

 private:
  bee::MigratorFactory old_;
};

}  // namespace convoy::tests::executor
