#pragma once

/// Installs the handlers of the use-ability, crafting-start, weapon-ability and talent-point
/// requests (types 36, 44, 69 and 83). Each first offers its request to the server the sender
/// plays on and handles it here only when it stays.
void RegisterAbilityRequestHandlers();
