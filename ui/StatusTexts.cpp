// The session's status texts as the windows show them, listed here so that the translation
// tools find them (the session hands them over as UTF-8; the windows translate at display time
// in the context "Status").
#include "ui/StatusTexts.h"

#include <QCoreApplication>
#include <string>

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
    // The call's own lines.
    QT_TRANSLATE_NOOP("Status", "对方无人接听，呼叫超时..."),
    // The address book's messages and its built-in groups.
    QT_TRANSLATE_NOOP("Status", "找不到该联系人组，联系人未保存！"),
    QT_TRANSLATE_NOOP("Status", "该组已有同名联系人，联系人未保存！"),
    QT_TRANSLATE_NOOP("Status", "请输入联系人用户名或者昵称"),
    QT_TRANSLATE_NOOP("Status", "请输入联系人电话号码"),
    QT_TRANSLATE_NOOP("Status", "好友"),
    QT_TRANSLATE_NOOP("Status", "家人"),
    QT_TRANSLATE_NOOP("Status", "同事"),
    QT_TRANSLATE_NOOP("Status", "同学"),
    QT_TRANSLATE_NOOP("Status", "网友"),
    QT_TRANSLATE_NOOP("Status", "其它"),
    // The short message's checks.
    QT_TRANSLATE_NOOP("Status", "请输入对端号码!"),
    QT_TRANSLATE_NOOP("Status", "请输入短信内容!"),
    QT_TRANSLATE_NOOP("Status", "短信内容不能超过140个字节，请删减后再发送!"),
    QT_TRANSLATE_NOOP("Status", "输入对端号码有误，请检查!"),
    // The recharge's kinds, hints and results.
    QT_TRANSLATE_NOOP("Status", "移动充值卡(推荐)"),
    QT_TRANSLATE_NOOP("Status", "网银充值(推荐)"),
    QT_TRANSLATE_NOOP("Status", "支付宝充值(推荐)"),
    QT_TRANSLATE_NOOP("Status", "联通充值卡"),
    QT_TRANSLATE_NOOP("Status", "说明：营业厅，报刊购买由中国移动通信发行的全国通用充值卡，卡号的长度17位，金额小于1000元"),
    QT_TRANSLATE_NOOP("Status", "说明：营业厅，报刊购买由中国联通发行的联通一卡通充值卡，卡号的长度15位，金额小于1000元"),
    QT_TRANSLATE_NOOP("Status", "说明：请输入充值金额"),
    QT_TRANSLATE_NOOP("Status", "充值金额错误，请重新输入。"),
    QT_TRANSLATE_NOOP("Status", "您的充值请求已经提交，请3-5分钟后查询余额确定是否充值成功！"),
    QT_TRANSLATE_NOOP("Status", "充值失败，请检查卡号，密码以及输入金额是否正确。"),
    QT_TRANSLATE_NOOP("Status", "注意：所输金额必须与卡面金额一致。若由此带来的损失，本公司概不负责"),
};

// Phrases of composed texts, longest first where one contains another.
const char* const kPhrases[] = {
    QT_TRANSLATE_NOOP("Status", "您的账户余额为: "),
    QT_TRANSLATE_NOOP("Status", "通话中："),
    QT_TRANSLATE_NOOP("Status", "操作系统："),
    QT_TRANSLATE_NOOP("Status", "当前软件版本："),
    QT_TRANSLATE_NOOP("Status", "检测网络连接..."),
    QT_TRANSLATE_NOOP("Status", "准备登录数据..."),
    QT_TRANSLATE_NOOP("Status", "检测服务状态..."),
    QT_TRANSLATE_NOOP("Status", "连接到服务器..."),
    QT_TRANSLATE_NOOP("Status", "完毕 ( √ )"),
    QT_TRANSLATE_NOOP("Status", "完毕 ( Χ )"),
    QT_TRANSLATE_NOOP("Status", "发现网络故障，请检查计算机是否连接到互联网。"),
    QT_TRANSLATE_NOOP("Status", "无法启动登录服务，请于客服联系。"),
    QT_TRANSLATE_NOOP("Status", "程序无法到达服务网络，请联系客服。"),
    QT_TRANSLATE_NOOP("Status", "诊断结果：无异常。程序已为您自动登录。诊断界面将5秒后自动关闭"),
    QT_TRANSLATE_NOOP("Status", "诊断结果：服务器无响应。请联系客服。"),
    QT_TRANSLATE_NOOP("Status", "诊断结果：服务器拒绝(0x.8"),
    QT_TRANSLATE_NOOP("Status", ")。请联系客服。"),
    QT_TRANSLATE_NOOP("Status", " 来电"),
    QT_TRANSLATE_NOOP("Status", "联系人“"),
    QT_TRANSLATE_NOOP("Status", "”有重名，请直接输入号码!"),
    QT_TRANSLATE_NOOP("Status", "长度 "),
    QT_TRANSLATE_NOOP("Status", " 位"),
    QT_TRANSLATE_NOOP("Status", "元"),
};

}  // namespace

QString SessionText(std::string_view utf8) {
    const std::string whole(utf8);
    QString text = QString::fromStdString(whole);
    const QString translated = QCoreApplication::translate("Status", whole.c_str());
    if (translated != text) return translated;
    for (const char* phrase : kPhrases) {
        const QString original = QString::fromUtf8(phrase);
        const QString english = QCoreApplication::translate("Status", phrase);
        if (english != original) text.replace(original, english);
    }
    return text;
}
