// Framework events: the bus runs every callback watching an event's name on
// a background task; the queue keeps the latest events for inspection.
//
//   auto bus = NewEventBus();
//   bus->Watch("discovery_change", FromFunction(&onChange));
//   bus->Dispatch(std::make_shared<Event>(Event{"discovery_change", now, "", change}));
//   auto q = NewQueue(200);
//   q->Push(ev);
//   for (auto& e : q->Dump()) ...   // newest first
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/clock.h"

namespace brisk::event {

struct Event {
  std::string Name;
  convoy::TimePoint Time{};
  std::string Detail;
  std::any Extra;
};

// Events are shared, never copied: they must not change once dispatched or pushed.
using EventPtr = std::shared_ptr<const Event>;

// A callback with an identity: the function it runs, whatever data it binds.
struct Callback {
  const void* identity = nullptr;
  std::function<void(const EventPtr&)> fn;
};

// A callback of a plain function, identified by it.
Callback FromFunction(void (*fn)(const EventPtr&));
// A callback that binds data to a function; callbacks made from the same
// `identity` (normally the function's address) count as the same.
Callback BindCallback(const void* identity, std::function<void(const EventPtr&)> fn);

class Bus {
 public:
  virtual ~Bus() = default;
  // Starts one task per watching callback and returns at once.
  virtual void Dispatch(const EventPtr& e) = 0;
  // The same, then waits until every callback has returned.
  virtual void DispatchAndWait(const EventPtr& e) = 0;
  // Removes every callback of the name with the same identity.
  virtual void Unwatch(const std::string& name, const Callback& cb) = 0;
  virtual void Watch(const std::string& name, Callback cb) = 0;
};

std::unique_ptr<Bus> NewEventBus();

class Queue {
 public:
  virtual ~Queue() = default;
  // The stored events, newest first.
  virtual std::vector<EventPtr> Dump() const = 0;
  // Stores the event; a full queue drops its oldest.
  virtual void Push(EventPtr e) = 0;
};

// `capacity` is at least 1 (smaller values are taken as 1).
std::unique_ptr<Queue> NewQueue(int capacity);

// The capacity of the queue of every client and server.
inline constexpr int kMaxEventNum = 200;

}  // namespace brisk::event
