/*
 * Holds the run's one Door object and builds the title and Origin texts from the same product
 * constants.
 */
#include "door/door_state.h"

DoorState Door;

std::string DoorTitleText() {
    return "^" + std::string(ProductName) + "^ v" + std::string(VersionText) + " by ^" +
           std::string(AuthorText) + "^ - paid EALL posting";
}

std::string OriginText() {
    std::string origin = std::string(ProductName) + " " + std::string(VersionText) + " by " +
                         std::string(AuthorText);
    // Pads or cuts to the field size: "Tollnote 0.3 by Quilm" has 21 characters and gets three
    // spaces.
    origin.resize(24, ' ');
    return origin;
}
