#pragma once
// The main window's line on the satellite's next pass over the station: when it comes, how
// high it rises; during a pass, when it ends. Shown when the station configuration gives the
// satellite (NORAD_ID) and the station's place; its element set is read where an update keeps it.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mission_history/pass_forecast.h"
#include "orbit/pass_prediction.h"

class QLabel;
class QTimer;

namespace tq3 {

struct Configuration;
struct UserEnvironment;
class UtcClock;

// How far ahead the line looks for a pass.
inline constexpr std::int64_t kNextPassHorizonMs = 24 * 3600 * 1000;

// The place the configuration gives: NORAD_ID, LATITUDE and LONGITUDE set (ALTITUDE 0 when
// not), the element set where an update keeps it for this user; none otherwise.
std::optional<ForecastPlace> forecastPlaceOf(const Configuration& config,
                                             const UserEnvironment& env);

// The line at nowMs over the passes predicted from then on (in time order): "next pass 12:41
// UTC, in 23 min, max 45°", during a pass "pass now, LOS 12:51 UTC, max 45°", else "no pass
// in the next 24 h".
QString nextPassText(const std::vector<PredictedPass>& passes, std::int64_t nowMs);

class NextPassLine {
public:
    // Fills label; refreshed at each minute of clock.
    NextPassLine(QLabel* label, std::shared_ptr<UtcClock> clock);
    ~NextPassLine();

    // Where the passes are predicted from; none: the line is empty.
    void setPlace(std::optional<ForecastPlace> place);
    // Reads the element set again when its file changed, predicts, shows.
    void refresh();
    QLabel* label() const { return m_label; }
    const std::optional<ForecastPlace>& place() const { return m_place; }

private:
    void scheduleNextMinute();

    QLabel* m_label;
    std::shared_ptr<UtcClock> m_clock;
    QTimer* m_timer;
    std::optional<ForecastPlace> m_place;
    ForecastOrbit m_orbit;
    std::optional<std::filesystem::file_time_type> m_readStamp; // of the file read
    std::uintmax_t m_readSize = 0;
};

} // namespace tq3
