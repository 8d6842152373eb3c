/*
 * Passes a finished creation's outcome to the client in up to two packets, skipping whichever part
 * is absent.
 */
#include "records/Characters.h"

#include <utility>

namespace Database {

void SendCreationAnswer(AccountConnection& connection, CharacterCreationAnswer_t answer) {
    if (answer.created)
        connection.SendPlayerSelection({*answer.created});
    if (answer.errorCode != 0)
        connection.SendErrorCode(answer.errorCode);
}

}  // namespace Database
