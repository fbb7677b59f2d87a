// The options of one open SANE device: their descriptors, typed reads and
// writes, through the device's helper.
//
// Every write follows the descriptor's type (SANE_FIXED and SANE_INT differ:
// a plain integer written into a fixed-point option is a different number),
// and reloads the descriptors when the backend asks for it. Used on the
// device's worker only; a helper that is lost throws HelperLost.
#pragma once

#include "Platform/Host/ImageCapture/RemoteSaneDevice.h"

#include <sane/sane.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform
{
struct SaneOption
{
    SANE_Int index = 0;
    std::string name;
    SANE_Value_Type type = SANE_TYPE_INT;
    SANE_Unit unit = SANE_UNIT_NONE;
    SANE_Int size = 0;
    SANE_Int cap = 0;
    SANE_Constraint_Type constraintType = SANE_CONSTRAINT_NONE;
    std::vector<std::string> stringList;
    /// Word-list values, as numbers (fixed-point values already converted).
    std::vector<double> numberList;
    double rangeMin = 0;
    double rangeMax = 0;
    double rangeQuant = 0;

    bool isActive() const { return SANE_OPTION_IS_ACTIVE(cap); }
    bool isSettable() const { return SANE_OPTION_IS_SETTABLE(cap) && isActive(); }
    bool isNumber() const { return type == SANE_TYPE_INT || type == SANE_TYPE_FIXED; }
};

class SaneOptions
{
public:
    explicit SaneOptions(RemoteSaneDevice& device);

    /// Reads every descriptor again.
    void reload();

    /// The option of that name, or null.
    const SaneOption* find(const std::string& name) const;
    /// The option when it exists and is active.
    const SaneOption* findActive(const std::string& name) const;

    /// The first element of a number option (fixed-point converted).
    std::optional<double> getNumber(const std::string& name) const;
    std::optional<std::string> getString(const std::string& name) const;
    std::optional<bool> getBool(const std::string& name) const;

    /// Writes the option; false when it does not exist, is not settable or
    /// the backend refused the value (the refusal is logged).
    bool setNumber(const std::string& name, double value);
    bool setString(const std::string& name, const std::string& value);
    bool setBool(const std::string& name, bool value);

    /// True once a write made the backend ask for a reload of the parameters
    /// or options since the last call (other cached values may have moved).
    bool takeChanged();

private:
    bool write(const SaneOption& option, std::vector<std::uint8_t> value);
    std::optional<std::vector<std::uint8_t>> read(const SaneOption& option) const;

    RemoteSaneDevice& m_Device;
    std::map<std::string, SaneOption> m_Options;
    bool m_Changed = false;
};
} // namespace platform
