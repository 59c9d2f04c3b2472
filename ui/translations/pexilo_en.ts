<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>DiagnoseDlg</name>
    <message>
        <location filename="../DiagnoseDlg.cpp" line="20"/>
        <source>故障诊断</source>
        <translation>Diagnostics</translation>
    </message>
    <message>
        <location filename="../DiagnoseDlg.cpp" line="21"/>
        <source>单击“开始诊断”将为您进行登录故障诊断</source>
        <translation>Click “Start” to find out why the login fails</translation>
    </message>
    <message>
        <location filename="../DiagnoseDlg.cpp" line="28"/>
        <source>开始诊断</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../DiagnoseDlg.cpp" line="29"/>
        <source>结束</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>DialPanel</name>
    <message>
        <location filename="../DialPanel.cpp" line="93"/>
        <source>呼出历史记录</source>
        <translation>Outgoing call history</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="96"/>
        <source>添加联系人</source>
        <translation>Add contact</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="102"/>
        <source>空闲</source>
        <translation>Idle</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="132"/>
        <source>点击开始拨号</source>
        <translation>Dial</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="135"/>
        <source>回退</source>
        <translation>Back</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="139"/>
        <source>点击挂断</source>
        <translation>Hang up</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="168"/>
        <source>费率说明</source>
        <translation>Rates</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="169"/>
        <source>拨号规则</source>
        <translation>Dialling rules</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="171"/>
        <source>联系客服</source>
        <translation>Customer service</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="424"/>
        <source>呼叫超时</source>
        <translation>Call timed out</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="424"/>
        <source>对方无人接听，呼叫超时...</source>
        <translation>No answer, the call timed out...</translation>
    </message>
</context>
<context>
    <name>DialRuleDlg</name>
    <message>
        <location filename="../DialRuleDlg.cpp" line="10"/>
        <source>拨号规则</source>
        <translation>Dialling rules</translation>
    </message>
    <message>
        <location filename="../DialRuleDlg.cpp" line="10"/>
        <source>1. 手机拨打方法：直接输入手机号码</source>
        <translation>1. Mobile phones: type the mobile number</translation>
    </message>
    <message>
        <location filename="../DialRuleDlg.cpp" line="11"/>
        <source>2. 国内固话拨打方法：直接输入区号<byte value="xd"/>
    加电话号码</source>
        <translation>2. Landlines: type the area code<byte value="xd"/>
    and the number</translation>
    </message>
    <message>
        <location filename="../DialRuleDlg.cpp" line="12"/>
        <source>3. PC用户拨打方法：直接输入对方业<byte value="xd"/>
    务账号</source>
        <translation>3. PC users: type the other party's<byte value="xd"/>
    service account</translation>
    </message>
</context>
<context>
    <name>LogonDlg</name>
    <message>
        <location filename="../LogonDlg.cpp" line="22"/>
        <source>Pexilo 登录</source>
        <translation>Pexilo Login</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="42"/>
        <source>手机 / 账号：</source>
        <translation>Phone / account:</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="43"/>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="57"/>
        <source>保存账号信息</source>
        <translation>Save account</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="58"/>
        <source>保存密码</source>
        <translation>Save password</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="76"/>
        <location filename="../LogonDlg.cpp" line="124"/>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="84"/>
        <source>新用户免费注册</source>
        <translation>Sign up for free</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="85"/>
        <source>忘记了密码？</source>
        <translation>Forgot your password?</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="124"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="179"/>
        <location filename="../LogonDlg.cpp" line="181"/>
        <source>登陆失败</source>
        <translation>Login failed</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="179"/>
        <source>登录失败，请检查账号和密码是否正确。</source>
        <translation>Login failed. Please check your account and password.</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="181"/>
        <source>登录失败，无法连接到服务器。是否启用故障诊断程序？</source>
        <translation>Login failed: the server cannot be reached. Start the diagnostics?</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="199"/>
        <location filename="../LogonDlg.cpp" line="209"/>
        <source>登录失败</source>
        <translation>Login failed</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="199"/>
        <source>登录失败，服务器返回错误。是否启动故障诊断程序？</source>
        <translation>Login failed: the server returned an error. Start the diagnostics?</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="209"/>
        <source>登录失败，服务器没有响应。是否启动故障诊断程序？</source>
        <translation>Login failed: the server does not answer. Start the diagnostics?</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="174"/>
        <source>升级提示</source>
        <translation>Update</translation>
    </message>
</context>
<context>
    <name>MainFrameDlg</name>
    <message>
        <location filename="../MainFrameDlg.cpp" line="50"/>
        <source>&lt;在线&gt;</source>
        <translation>&lt;Online&gt;</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="85"/>
        <source>点击查询余额</source>
        <translation>Check the balance</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="86"/>
        <source>点击发送短信</source>
        <translation>Send a short message</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="87"/>
        <source>点击查询历史记录</source>
        <translation>Call records</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="88"/>
        <source>点击开始充值</source>
        <translation>Recharge</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="101"/>
        <source>点击访问官方网站</source>
        <translation>Visit the web site</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="123"/>
        <source>查询余额</source>
        <translation>Check balance</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="124"/>
        <source>话费充值</source>
        <translation>Recharge</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="125"/>
        <source>发送短信</source>
        <translation>Send SMS</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="126"/>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="127"/>
        <source>退出程序</source>
        <translation>Exit</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="136"/>
        <source>来电提醒</source>
        <translation>Incoming call</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="228"/>
        <source>查询结果：%1</source>
        <translation>Result: %1</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="233"/>
        <source>抱歉，短信功能尚未开通！</source>
        <translation>Sorry, short messages are not available yet!</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="237"/>
        <source>关于Pexilo</source>
        <translation>About Pexilo</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="238"/>
        <source>Pexilo 网络电话客户端</source>
        <translation>Pexilo internet telephone client</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="244"/>
        <source>退出程序将会结束当前呼叫，是否继续？</source>
        <translation>Quitting ends the current call. Continue?</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="244"/>
        <source>您将退出Pexilo应用程序，是否继续？</source>
        <translation>You are about to quit Pexilo. Continue?</translation>
    </message>
</context>
<context>
    <name>Status</name>
    <message>
        <location filename="../StatusTexts.cpp" line="9"/>
        <source>空闲</source>
        <translation>Idle</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="10"/>
        <source>通话中</source>
        <translation>In call</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="11"/>
        <source>发起呼叫中，请稍侯......</source>
        <translation>Calling, please wait......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="12"/>
        <source>等待对方接听......</source>
        <translation>Waiting for an answer......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="13"/>
        <source>请求错误，请重试</source>
        <translation>Bad request, please retry</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="14"/>
        <source>余额不足，请及时充值</source>
        <translation>Insufficient balance, please recharge</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="15"/>
        <source>账号暂时无法进行语音业务</source>
        <translation>This account cannot make voice calls at the moment</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="16"/>
        <source>被叫不可达，请按拨号规则检查号码格式</source>
        <translation>Callee unreachable, check the number against the dialling rules</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="17"/>
        <source>该业务请求暂不支持</source>
        <translation>This service is not supported</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="18"/>
        <source>业务故障，请重试或和客服联系</source>
        <translation>Service fault, please retry or contact customer service</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="19"/>
        <source>请求超时，请重拨</source>
        <translation>Request timed out, please redial</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="20"/>
        <source>呼叫已取消</source>
        <translation>Call cancelled</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="21"/>
        <source>程序正在重新注册，请稍候再试</source>
        <translation>Registering again, please try later</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="22"/>
        <source>正在准备数据，请稍候......</source>
        <translation>Preparing, please wait......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="23"/>
        <source>当前连接失败，正在重试......</source>
        <translation>Connection failed, retrying......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="24"/>
        <source>连接服务器失败......</source>
        <translation>Cannot connect to the server......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="25"/>
        <source>正在检测程序版本......</source>
        <translation>Checking the program version......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="26"/>
        <source>正在检测网络状态......</source>
        <translation>Checking the network......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="27"/>
        <source>正在获取通讯录......</source>
        <translation>Fetching the address book......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="28"/>
        <source>准备完毕，正在登录......</source>
        <translation>Ready, logging in......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="29"/>
        <source>网络不可用，请重试......</source>
        <translation>Network unavailable, please retry......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="30"/>
        <source>登录服务器没有响应，正在重试......</source>
        <translation>The login server does not answer, retrying......</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="31"/>
        <source>程序检测到新版本，目前版本已不可用。请确定是否升级？</source>
        <translation>A new version is out and this one can no longer be used. Update now?</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="32"/>
        <source>程序检测到新版本, 为了使您拥有更好的用户体验，推荐您升级到最新版本。请确定是否升级？</source>
        <translation>A new version is out; we recommend updating to it for a better experience. Update now?</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="33"/>
        <source>程序检测到新版本，目前版本已不可用。请通过系统的软件包管理器升级。</source>
        <translation>A new version is out and this one can no longer be used. Please update through your system's package manager.</translation>
    </message>
    <message>
        <location filename="../StatusTexts.cpp" line="34"/>
        <source>程序检测到新版本, 为了使您拥有更好的用户体验，推荐您通过系统的软件包管理器升级到最新版本。</source>
        <translation>A new version is out; we recommend updating to it through your system's package manager for a better experience.</translation>
    </message>
</context>
</TS>
