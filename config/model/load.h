// Loading the configuration at the program's start.
//
// LoadConfiguration reads the crypto library's profiles (the current user's
// "SOFTWARE\ORLANT\Ostrel\Profiles": "ProfileName", the stores "store_0" and
// "store_1" when both are set, else both built from "BasePath"), creates or
// opens the service key, writes the first-run defaults when it has no
// subkey, and reads the service-wide values, every profile, its rules in the
// service's order and their signer lists into `state`.
//
// Values: a missing value or one of another type gives its default; any
// other read failure shows the registry family's box, the field keeps its
// default and loading goes on. Counts of numbered values (masks, recipients,
// signers) are taken as at most 10000, as the service takes them. A rule
// key's values are read in the program's order of the rule layout
// (common/rule_values.h).
// String values of the service's keys are held as the save will store them:
// passed through the ANSI code page ('?' for a character outside it).
//
// First run without any crypto-library profile: the profile "default" gets
// every per-CS-profile list empty, so that the lists keep equal lengths.
//
// A key that cannot be opened or created, an enumeration that fails, or a
// key that cannot be closed at the end shows its box ("Create (open) register
// key %s", "Search register key %s subkeys", with the key's full name) and
// ends the load: the result is then the registry's code and the program
// ends; the state is partly filled and never used. 0 on success, with
// `modified` 0.
#pragma once

#include <cstdint>

#include "config/model/config_state.h"
#include "config/model/messages.h"

namespace tallowen {

uint32_t LoadConfiguration(ConfigState& state, Messages& messages, const void* owner);

}  // namespace tallowen
