// Saving the configuration, and the two ways of leaving the program.
//
// SaveConfiguration writes the whole state into the service key as one
// registry transaction: the stale profile keys (subkeys of the service key
// that are no profile in memory, compared exactly) deleted with everything
// below them; the window rectangle, the extensions, "ExtExt", "LogPath",
// "Log filesize" and "LDAP" (the crypto library's network store, the current
// user's "SOFTWARE\ORLANT\Ostrel\store\2" value "name", empty without that
// key); each profile's values; its "rules" key rewritten to hold exactly its
// rules, rule j as "Rule j" (rules with an empty operation use up their
// number and are not written; keys and values no rule writes any more are
// deleted, keys that stay are kept rather than deleted and made anew), each
// in the program's order of the rule layout (common/rule_values.h), with the
// stores of the crypto-library profiles named by the rule's CS profile and,
// for a re-signing rule only, those named by its re-signing profile; and
// each signer list. String values pass through
// the ANSI code page. Values the program does not hold ("LastCrlUpdate",
// anything else) are left as they are.
//
// All or nothing: a failure at any step leaves the store exactly as it was,
// shows the box of the failing step (the key's or value's text with its
// name and the registry's code; a deletion below "rules" names that key)
// and leaves `modified` set. Every read of the store sees the configuration
// before or after the save, never a part of it; a service that reads its
// profile key by key while a save goes on keeps valid handles on every key
// the save keeps (one that the save removes ends that read with its failure).
// A signer-list name that is empty, holds '\' or equals another list's name
// of the same rule but for case (the store would nest or merge their keys)
// is refused before anything is written, with "Create (open) register key
// %s" for that list's key (codes 123 and 183). On success `modified` is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/model/config_state.h"
#include "config/model/messages.h"
#include "platform/registry.h"

namespace tallowen {

// How the save's batch reaches the store: platform::RegApplyChanges, or a
// test's wrapper around it.
using ApplyRegistryChanges =
    std::function<uint32_t(platform::HKEY, const std::vector<platform::RegChange>&, size_t*)>;

// `placement` is the main window's normal rectangle. Returns 0, or the code
// of the failure that was shown.
uint32_t SaveConfiguration(ConfigState& state, Messages& messages, const void* owner, const WindowRect& placement,
                           const ApplyRegistryChanges& apply = platform::RegApplyChanges);

// 0 when the signer lists of `rule` can be stored as keys; else
// ERROR_INVALID_NAME (empty, or holding '\') or ERROR_ALREADY_EXISTS (a name
// equal to an earlier list's but for case), with `badIndex` the list's index.
uint32_t CheckSignerListNames(const RuleConfig& rule, size_t& badIndex);

// "Exit without saving": when there are unsaved changes, asks whether to
// leave without saving (Yes/No, question icon, No by default). True when the
// window may close.
bool MayLeaveWithoutSaving(const ConfigState& state, Messages& messages, const void* owner);

// "Save and exit": saves; when changes are still unsaved (the save failed),
// asks as above. True when the window may close.
bool SaveAndMayLeave(ConfigState& state, Messages& messages, const void* owner, const WindowRect& placement,
                     const ApplyRegistryChanges& apply = platform::RegApplyChanges);

}  // namespace tallowen
