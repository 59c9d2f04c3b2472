/*
 * Maps the portal's user class text to a badge image number by exact match; any other text gets
 * 3040.
 */
#include "client/AccountBadge.h"

int BadgeImageForClass(std::string_view className) {
    if (className == "普通用户") return 3041;
    if (className == "黄金贵宾用户") return 3042;
    if (className == "白金贵宾用户") return 3043;
    if (className == "钻石贵宾用户") return 3044;
    return 3040;
}
