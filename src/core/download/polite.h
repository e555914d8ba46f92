// Fetching the way busy servers want to be treated: retries after 429/503 and after a
// dropped connection, with waits that end at once when the application closes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "download/fetch.h"

namespace gd::download::detail {

using LogLine = std::function<void(const std::string& line)>;

enum class Waited { Fully, Closing };

// Sleeps for `duration` unless the application is closing, or starts to meanwhile.
Waited wait_for(std::chrono::milliseconds duration);

// From now on every wait ends at once and no run starts another image.
void begin_closing();
bool closing();

// fetch_image with the retries of http::RetryBudget; each wait is announced through `log`
// ("Waiting 4 s: the server asked to slow down (429)"). Returns the last try's outcome.
Result<void, FetchError> fetch_politely(DownloadClient& client, std::string_view url, ContentTypeCheck check,
                                        BodySink& sink, const LogLine& log);

}  // namespace gd::download::detail
