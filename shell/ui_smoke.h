#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quintark {

// How long after the trusted page has loaded the smoke run starts.
inline constexpr double kUISmokeDelaySeconds = 3.0;

// The page check of the UI smoke mode: one function call that returns an
// object of seven booleans.
const std::string& uiSmokeScript();

// The answers as a mapping from text to boolean; empty when the result is
// not exactly that (an object whose every value is a boolean).
nlohmann::json uiSmokeAnswers(const nlohmann::json& result);

// Passes when there was no error and all seven answers are true.
bool uiSmokePassed(bool evaluationFailed, const nlohmann::json& answers);

}  // namespace quintark
