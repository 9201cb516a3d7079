// Stress-test isolation: a request whose context marks it as stress-test
// traffic has every table it touches redirected to the shadow table (the
// name followed by "_stress"), by callbacks registered on the ORM.
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/context.h"
#include "lib/platform/sql/orm.h"

namespace convoy::mysql {

inline constexpr const char* kStressKey = "K_STRESS";
inline constexpr const char* kStressSwitchKey = "K_STRESS_SWITCH";
inline constexpr const char* kSkipStressKey = "K_SKIP_STRESS";
inline constexpr const char* kShadowSuffix = "_stress";
inline constexpr const char* kStressCallbackName = "orvanta:stress_test";

enum class StressMode { Read, Write };

bool isTestRequest(const Context& ctx);
bool shouldSkipStressTestsForRead(const Context& ctx);
std::string getPostfixedTableName(std::string_view name);
// The shadow name and whether the suffix was added.
std::pair<std::string, bool> getPostfixedTableNameFromBytes(std::string_view name);
std::string replaceWithShadowTable(std::string_view text);

sql::Callback StressTestCallback(StressMode mode);
void RegisterStressTestCallbacks(sql::Orm& db);

// Compiles the two text patterns (done once; also on first use).
void InitStressPatterns();

}  // namespace convoy::mysql
