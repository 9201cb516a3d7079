#include "lib/storagecore/meter/metric.h"

namespace storagecore::meter {

std::shared_ptr<Metric> NewMeterMetric(v3wrapper::Client& client, const std::string& name,
                                       const std::vector<std::string>& tagNames) {
  return std::make_shared<Metric>(name, client.NewMetric(name, tagNames));
}

}  // namespace storagecore::meter
