#pragma once

/// Installs the handler of the client's party changes (type 29: a kick request per element of
/// kind 4; the relay check before the elements is handlers/RelayedRequests.cpp's).
void RegisterPartyRequestHandlers();
