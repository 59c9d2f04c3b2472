// The session's status texts as the windows show them, listed here so that the translation
// tools find them (the session hands them over as UTF-8; the windows translate at display time
// in the context "Status").
#include <QtGlobal>

namespace {

[[maybe_unused]] const char* const kStatusTexts[] = {
    QT_TRANSLATE_NOOP("Status", "空闲"),
    QT_TRANSLATE_NOOP("Status", "通话中"),
    QT_TRANSLATE_NOOP("Status", "发起呼叫中，请稍侯......"),
    QT_TRANSLATE_NOOP("Status", "等待对方接听......"),
    QT_TRANSLATE_NOOP("Status", "请求错误，请重试"),
    QT_TRANSLATE_NOOP("Status", "余额不足，请及时充值"),
    QT_TRANSLATE_NOOP("Status", "账号暂时无法进行语音业务"),
    QT_TRANSLATE_NOOP("Status", "被叫不可达，请按拨号规则检查号码格式"),
    QT_TRANSLATE_NOOP("Status", "该业务请求暂不支持"),
    QT_TRANSLATE_NOOP("Status", "业务故障，请重试或和客服联系"),
    QT_TRANSLATE_NOOP("Status", "请求超时，请重拨"),
    QT_TRANSLATE_NOOP("Status", "呼叫已取消"),
    QT_TRANSLATE_NOOP("Status", "程序正在重新注册，请稍候再试"),
    QT_TRANSLATE_NOOP("Status", "正在准备数据，请稍候......"),
    QT_TRANSLATE_NOOP("Status", "当前连接失败，正在重试......"),
    QT_TRANSLATE_NOOP("Status", "连接服务器失败......"),
    QT_TRANSLATE_NOOP("Status", "正在检测程序版本......"),
    QT_TRANSLATE_NOOP("Status", "正在检测网络状态......"),
    QT_TRANSLATE_NOOP("Status", "正在获取通讯录......"),
    QT_TRANSLATE_NOOP("Status", "准备完毕，正在登录......"),
    QT_TRANSLATE_NOOP("Status", "网络不可用，请重试......"),
    QT_TRANSLATE_NOOP("Status", "登录服务器没有响应，正在重试......"),
    QT_TRANSLATE_NOOP("Status", "程序检测到新版本，目前版本已不可用。请确定是否升级？"),
    QT_TRANSLATE_NOOP("Status",
                      "程序检测到新版本, 为了使您拥有更好的用户体验，推荐您升级到最新版本。请确定是否升级？"),
    QT_TRANSLATE_NOOP("Status", "程序检测到新版本，目前版本已不可用。请通过系统的软件包管理器升级。"),
    QT_TRANSLATE_NOOP("Status",
                      "程序检测到新版本, 为了使您拥有更好的用户体验，推荐您通过系统的软件包管理器升级到最新版本。"),
};

}  // namespace
