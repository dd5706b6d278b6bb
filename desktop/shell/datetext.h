#pragma once
// Date and time texts in the user's regional settings.
#include <QDateTime>
#include <string>

// The general date form: short date, a blank and the long time; only the date at exactly midnight.
std::string general_date_text(const QDateTime& when);
std::string general_date_now();
// The long date form ("Tuesday, 15 December 2026").
std::string long_date_now();
