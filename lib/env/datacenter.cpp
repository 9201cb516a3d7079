#include "lib/env/datacenter.h"

#include <nlohmann/json.hpp>

#include "lib/env/command.h"
#include "lib/env/text.h"

namespace env {

// Shared with the reload timers, which may still be due while the owner goes.
struct DataCenter::Tables {
  DataCenterSettings settings;
  convoy::Clock* clock = nullptr;
  convoy::Snapshot<SegmentTable<Ipv4>> v4;
  convoy::Snapshot<SegmentTable<Ipv6>> v6;
  convoy::Snapshot<std::optional<RegionMap>> regions;
  std::mutex mu;
  bool stopped = false;
  std::shared_ptr<convoy::Timer> segTimer, regionTimer;
};

namespace {

bool loadRegions(const std::string& path, RegionMap* out) {
  std::string content;
  if (!readFile(path, &content)) return false;
  auto j = nlohmann::json::parse(content, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  RegionMap m;
  for (auto& [region, idcs] : j.items()) {
    if (!idcs.is_array()) return false;
    for (auto& idc : idcs) {
      if (!idc.is_string()) return false;
      m[idc.get<std::string>()] = region;
    }
  }
  *out = std::move(m);
  return true;
}

// Reload of each table, then re-armed on the clock. Works on the shared state
// only, so a timer that fires while the owner goes never touches the owner.
void reloadSegments(const std::shared_ptr<DataCenter::Tables>& t);
void reloadRegion(const std::shared_ptr<DataCenter::Tables>& t);

template <typename Fn>
void rearm(const std::shared_ptr<DataCenter::Tables>& t, std::shared_ptr<convoy::Timer> DataCenter::Tables::*slot,
           Fn reload) {
  std::lock_guard lk(t->mu);
  if (t->stopped) return;
  if (auto old = (*t).*slot) old->Stop();  // a reload asked for by hand replaces the pending one
  std::weak_ptr<DataCenter::Tables> weak = t;
  (*t).*slot = t->clock->AfterFunc(t->settings.reloadPeriod, [weak, reload] {
    if (auto st = weak.lock()) {
      {
        std::lock_guard lk(st->mu);
        if (st->stopped) return;
      }
      reload(st);
    }
  });
}

void reloadSegments(const std::shared_ptr<DataCenter::Tables>& t) {
  t->v4.Store(SegmentTable<Ipv4>(MergeSegments(ReadSegments<Ipv4>(t->settings.ipv4SegmentFiles))));
  t->v6.Store(SegmentTable<Ipv6>(MergeSegments(ReadSegments<Ipv6>(t->settings.ipv6SegmentFiles))));
  rearm(t, &DataCenter::Tables::segTimer, &reloadSegments);
}

void reloadRegion(const std::shared_ptr<DataCenter::Tables>& t) {
  RegionMap m;
  if (loadRegions(t->settings.regionFile, &m)) t->regions.Store(std::move(m));
  rearm(t, &DataCenter::Tables::regionTimer, &reloadRegion);
}

}  // namespace

DataCenter::DataCenter(DataCenterSettings settings) : tables_(std::make_shared<Tables>()) {
  tables_->settings = std::move(settings);
  tables_->clock = tables_->settings.clock ? tables_->settings.clock : &convoy::RealClock();
  reloadSegments(tables_);
  reloadRegion(tables_);
}

DataCenter::~DataCenter() {
  std::shared_ptr<convoy::Timer> a, b;
  {
    std::lock_guard lk(tables_->mu);
    tables_->stopped = true;
    a = std::move(tables_->segTimer);
    b = std::move(tables_->regionTimer);
  }
  if (a) a->Stop();
  if (b) b->Stop();
}

void DataCenter::refreshIDCs() { reloadSegments(tables_); }
void DataCenter::refreshRegion() { reloadRegion(tables_); }

std::string DataCenter::GetIDCFromHost(std::string_view host) const {
  auto v4 = tables_->v4.Load();
  auto v6 = tables_->v6.Load();
  return LookupHost(host, *v4, *v6);
}

bool DataCenter::hasIDC(std::string_view idc) const {
  auto m = tables_->regions.Load();
  return m->has_value() && (*m)->find(idc) != (*m)->end();
}

std::string DataCenter::GetRegionFromIDC(std::string_view idc) const {
  if (auto it = tables_->settings.builtinRegions.find(idc); it != tables_->settings.builtinRegions.end()) return it->second;
  auto m = tables_->regions.Load();
  if (m->has_value()) {
    if (auto it = (*m)->find(idc); it != (*m)->end()) return it->second;
  }
  return "-";
}

std::string DataCenter::GetVRegionFromVDC(std::string_view vdc) const {
  if (auto it = tables_->settings.builtinVRegions.find(vdc); it != tables_->settings.builtinVRegions.end()) return it->second;
  return "-";
}

std::string DataCenter::detect() {
  if (std::string v = tables_->settings.vars("RUNTIME_IDC_NAME"); !v.empty()) return v;
  std::string content;
  if (readFile(tables_->settings.datacenterFile, &content)) {
    if (std::string v = trimSpace(content); !v.empty()) return v;
  }
  auto tryCommand = [&](const std::vector<std::string>& argv) -> std::optional<std::string> {
    auto r = RunCommand(argv, tables_->settings.commandTimeout);
    if (!r || r->exitStatus != 0) return std::nullopt;
    std::string v = trimSpace(r->output);
    if (!hasIDC(v)) return std::nullopt;
    return v;
  };
  if (auto v = tryCommand({tables_->settings.determineScript})) return *v;
  if (auto v = tryCommand({tables_->settings.shell, "-c", tables_->settings.agentReportPipeline})) return *v;
  return "-";
}

std::string DataCenter::IDC() {
  std::lock_guard lk(idcMu_);
  if (!idc_) idc_ = detect();
  return *idc_;
}

std::string DataCenter::Region() {
  std::string idc = IDC();
  std::lock_guard lk(idcMu_);
  if (!region_) region_ = GetRegionFromIDC(idc);
  return *region_;
}

std::string DataCenter::GetCurrentVRegion() { return GetVRegionFromVDC(IDC()); }

}  // namespace env
