// Exported variables: named values that the process shows on its debug
// listeners. Each has a JSON text form; a name is published once.
//
//   auto hits = std::make_shared<convoy::expvar::Int>();
//   convoy::expvar::Publish("hits", hits);
//   convoy::expvar::Publish("uptime", std::make_shared<convoy::expvar::Func>([] { return nlohmann::json(up()); }));
//   convoy::expvar::Do([](const std::string& name, const std::shared_ptr<Var>& v) { ... });  // name order
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace convoy::expvar {

class Var {
 public:
  virtual ~Var() = default;
  // The variable's JSON text.
  virtual std::string String() const = 0;
};

class Int : public Var {
 public:
  void Add(int64_t d) { v_.fetch_add(d, std::memory_order_relaxed); }
  void Set(int64_t v) { v_.store(v, std::memory_order_relaxed); }
  int64_t Value() const { return v_.load(std::memory_order_relaxed); }
  std::string String() const override { return std::to_string(Value()); }

 private:
  std::atomic<int64_t> v_{0};
};

// A variable computed when shown: the JSON of what its function returns.
class Func : public Var {
 public:
  explicit Func(std::function<nlohmann::json()> fn) : fn_(std::move(fn)) {}
  nlohmann::json Value() const { return fn_(); }
  std::string String() const override;

 private:
  std::function<nlohmann::json()> fn_;
};

// Fails with "reuse of exported var name: <name>" when the name is taken.
Error Publish(std::string name, std::shared_ptr<Var> v);
// The variable under `name`, or null.
std::shared_ptr<Var> Get(std::string_view name);
// Every (name, variable) in ascending byte-wise name order. The visitor must
// not publish.
void Do(const std::function<void(const std::string&, const std::shared_ptr<Var>&)>& visit);

// Publishes the registry's own variables once: "cmdline" (the process's
// arguments) and "memstats" (memory figures). Idempotent.
void Init();

}  // namespace convoy::expvar
