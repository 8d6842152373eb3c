#pragma once
// The quest subsystem's one entry for the composition root and for tests.

class HostSet;

/// Installs the quests' implementation of every host the lower layers declare for the quest
/// definitions and the quest runtime (the player's quest progress, QuestProgressRuntime, the
/// scenario runs' objective and notices, ScenarioRuntime, and PlayerGeneratedQuests for the
/// players' generated quests and the quest areas) into `hosts`, which keeps it. Start-up, or a test's set-up: while no other thread reads those hosts.
void InstallQuests(HostSet& hosts);
