// A folder area packed in place: the plan of its replacement, carrying it out, and
// finishing it after a kill.
#pragma once

#include <cstdint>
#include <vector>

#include "arealist/area_list.h"
#include "finish/finish.h"
#include "finish/journal.h"
#include "finish/replace_steps.h"
#include "pack/kept_links.h"
#include "pack/kill_list.h"
#include "platform/status.h"
#include "platform/text_out.h"

namespace zavik::finish {

// The steps that turn the area folder as the pass left it into the packed area: every
// message file in ascending order (removed when listed in `kills`, else renamed to its
// new number when that differs), then the links of `kept_links` that change. Fails when
// the folder no longer holds what the pass saw. `held`, when given, gets the number of
// message files the folder holds. `checked`: the stamps of the message files as the check
// before the replacement found them (check_in_place), taken for the plan's; the files it
// lacks are looked at.
platform::Status plan_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                               const pack::KillList& kills, uint32_t high_at_start,
                               const std::vector<pack::KeptLinks>& kept_links, std::vector<PlanStep>* plan,
                               uint64_t* held = nullptr, const FolderStamps* checked = nullptr);
platform::Status plan_in_place(const arealist::AreaEntry& entry, const pack::KillList& kills,
                               uint32_t high_at_start, const std::vector<pack::KeptLinks>& kept_links,
                               std::vector<PlanStep>* plan);

// The replacement of an area packed in place, as replace_base for a packed copy: the
// journal records the plan, the renumbered lastread file goes in place, the plan is
// carried out and flushed to the disk, the journal goes.
ReplaceResult replace_in_place(const arealist::AreaEntry& entry, const pack::KillList& kills, uint32_t high_at_start,
                               const std::vector<pack::KeptLinks>& kept_links, platform::TextOut& console);

// The first half of replace_in_place: the plan, written as the journal under its temporary
// name (see stage_replacement). `checked` as for plan_in_place.
ReplaceResult stage_in_place(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files,
                             const pack::KillList& kills, uint32_t high_at_start,
                             const std::vector<pack::KeptLinks>& kept_links, StagedReplacement* staged,
                             platform::TextOut& console, const FolderStamps* checked = nullptr);

// Carries out the plan's steps from `first` on, nothing flushed.
platform::Status carry_out_plan(const arealist::AreaEntry& entry, const std::vector<PlanStep>& plan, size_t first);

// How the folder stands against the recorded plan (see Standing in replace_steps.h).
Standing stand_in_place(const arealist::AreaEntry& entry, const Journal& journal);

// Finishes the recorded plan after a kill: each step not done yet is done, on the file it
// names only. Fails, changing nothing, where the folder stands stale or blocked.
platform::Status resume_in_place(const arealist::AreaEntry& entry, const Journal& journal);

}  // namespace zavik::finish
