// The account header's class badge: the gallery image for the portal's user class text, by
// exact comparison; any other class gets the plain badge.
#pragma once

#include <string_view>

int BadgeImageForClass(std::string_view className);
