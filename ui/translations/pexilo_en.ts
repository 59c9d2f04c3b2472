<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CContGrpWnd</name>
    <message>
        <location filename="../ContactsPage.cpp" line="190"/>
        <source>发起呼叫</source>
        <translation>Call</translation>
    </message>
    <message>
        <location filename="../ContactsPage.cpp" line="191"/>
        <source>发送短信</source>
        <translation>Send SMS</translation>
    </message>
    <message>
        <location filename="../ContactsPage.cpp" line="193"/>
        <source>新建联系人</source>
        <translation>New contact</translation>
    </message>
    <message>
        <location filename="../ContactsPage.cpp" line="194"/>
        <source>修改联系人资料</source>
        <translation>Edit contact</translation>
    </message>
    <message>
        <location filename="../ContactsPage.cpp" line="195"/>
        <source>删除联系人</source>
        <translation>Delete contact</translation>
    </message>
</context>
<context>
    <name>ContactsPage</name>
    <message>
        <location filename="../ContactsPage.cpp" line="277"/>
        <source>我的在线好友</source>
        <translation>My contacts</translation>
    </message>
    <message>
        <location filename="../ContactsPage.cpp" line="283"/>
        <source>新建联系人</source>
        <translation>New contact</translation>
    </message>
    <message>
        <location filename="../ContactsPage.cpp" line="374"/>
        <source>新增联系人</source>
        <translation>Add contact</translation>
    </message>
    <message>
        <location filename="../ContactsPage.cpp" line="404"/>
        <source>用户删除</source>
        <translation>Delete contact</translation>
    </message>
    <message>
        <location filename="../ContactsPage.cpp" line="404"/>
        <source>真的要删除该用户吗？</source>
        <translation>Do you really want to delete this contact?</translation>
    </message>
</context>
<context>
    <name>DiagnoseDlg</name>
    <message>
        <location filename="../DiagnoseDlg.cpp" line="21"/>
        <source>故障诊断</source>
        <translation>Diagnostics</translation>
    </message>
    <message>
        <location filename="../DiagnoseDlg.cpp" line="22"/>
        <source>单击“开始诊断”将为您进行登录故障诊断</source>
        <translation>Click “Start” to find out why the login fails</translation>
    </message>
    <message>
        <location filename="../DiagnoseDlg.cpp" line="29"/>
        <source>开始诊断</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../DiagnoseDlg.cpp" line="30"/>
        <source>结束</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>DialPanel</name>
    <message>
        <location filename="../DialPanel.cpp" line="98"/>
        <source>呼出历史记录</source>
        <translation>Outgoing call history</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="101"/>
        <source>添加联系人</source>
        <translation>Add contact</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="107"/>
        <source>空闲</source>
        <translation>Idle</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="137"/>
        <source>点击开始拨号</source>
        <translation>Dial</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="140"/>
        <source>回退</source>
        <translation>Back</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="144"/>
        <source>点击挂断</source>
        <translation>Hang up</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="173"/>
        <source>费率说明</source>
        <translation>Rates</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="174"/>
        <source>拨号规则</source>
        <translation>Dialling rules</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="176"/>
        <source>联系客服</source>
        <translation>Customer service</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="536"/>
        <source>呼叫超时</source>
        <translation>Call timed out</translation>
    </message>
    <message>
        <location filename="../DialPanel.cpp" line="536"/>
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
        <translation>3. PC users: type the other party&apos;s<byte value="xd"/>
    service account</translation>
    </message>
</context>
<context>
    <name>LogonDlg</name>
    <message>
        <location filename="../LogonDlg.cpp" line="27"/>
        <source>Pexilo 登录</source>
        <translation>Pexilo Login</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="47"/>
        <source>手机 / 账号：</source>
        <translation>Phone / account:</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="48"/>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="62"/>
        <source>保存账号信息</source>
        <translation>Save account</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="63"/>
        <source>保存密码</source>
        <translation>Save password</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="81"/>
        <location filename="../LogonDlg.cpp" line="149"/>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="89"/>
        <source>新用户免费注册</source>
        <translation>Sign up for free</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="91"/>
        <source>忘记了密码？</source>
        <translation>Forgot your password?</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="149"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="192"/>
        <source>新用户注册</source>
        <translation>New user registration</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="193"/>
        <source>无法打开注册页面：本程序的网页组件 %1 缺失或无法加载，请重新安装本程序。</source>
        <translation>The registration page cannot open: the program&apos;s web page module %1 is missing or does not load. Please reinstall the program.</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="250"/>
        <location filename="../LogonDlg.cpp" line="252"/>
        <source>登陆失败</source>
        <translation>Login failed</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="250"/>
        <source>登录失败，请检查账号和密码是否正确。</source>
        <translation>Login failed. Please check your account and password.</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="252"/>
        <source>登录失败，无法连接到服务器。是否启用故障诊断程序？</source>
        <translation>Login failed: the server cannot be reached. Start the diagnostics?</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="270"/>
        <location filename="../LogonDlg.cpp" line="280"/>
        <source>登录失败</source>
        <translation>Login failed</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="270"/>
        <source>登录失败，服务器返回错误。是否启动故障诊断程序？</source>
        <translation>Login failed: the server returned an error. Start the diagnostics?</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="280"/>
        <source>登录失败，服务器没有响应。是否启动故障诊断程序？</source>
        <translation>Login failed: the server does not answer. Start the diagnostics?</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="238"/>
        <location filename="../LogonDlg.cpp" line="243"/>
        <source>升级提示</source>
        <translation>Update</translation>
    </message>
    <message>
        <location filename="../LogonDlg.cpp" line="251"/>
        <source>新版本：%1</source>
        <translation>New version: %1</translation>
    </message>
</context>
<context>
    <name>MainFrameDlg</name>
    <message>
        <location filename="../MainFrameDlg.cpp" line="53"/>
        <source>&lt;在线&gt;</source>
        <translation>&lt;Online&gt;</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="94"/>
        <source>点击查询余额</source>
        <translation>Check the balance</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="95"/>
        <source>点击发送短信</source>
        <translation>Send a short message</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="96"/>
        <source>点击查询历史记录</source>
        <translation>Call records</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="97"/>
        <source>点击开始充值</source>
        <translation>Recharge</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="110"/>
        <source>点击访问官方网站</source>
        <translation>Visit the web site</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="139"/>
        <source>查询余额</source>
        <translation>Check balance</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="140"/>
        <source>话费充值</source>
        <translation>Recharge</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="141"/>
        <source>发送短信</source>
        <translation>Send SMS</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="142"/>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="143"/>
        <source>退出程序</source>
        <translation>Exit</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="152"/>
        <source>来电提醒</source>
        <translation>Incoming call</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="247"/>
        <source>查询结果：%1</source>
        <translation>Result: %1</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="252"/>
        <source>抱歉，短信功能尚未开通！</source>
        <translation>Sorry, short messages are not available yet!</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="279"/>
        <source>关于Pexilo</source>
        <translation>About Pexilo</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="280"/>
        <source>Pexilo 网络电话客户端</source>
        <translation>Pexilo internet telephone client</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="286"/>
        <source>退出程序将会结束当前呼叫，是否继续？</source>
        <translation>Quitting ends the current call. Continue?</translation>
    </message>
    <message>
        <location filename="../MainFrameDlg.cpp" line="286"/>
        <source>您将退出Pexilo应用程序，是否继续？</source>
        <translation>You are about to quit Pexilo. Continue?</translation>
    </message>
</context>
<context>
    <name>NewContactDlg</name>
    <message>
        <location filename="../NewContactDlg.cpp" line="50"/>
        <source>新增联系人</source>
        <translation>Add contact</translation>
    </message>
    <message>
        <location filename="../NewContactDlg.cpp" line="65"/>
        <source>分组：</source>
        <translation>Group:</translation>
    </message>
    <message>
        <location filename="../NewContactDlg.cpp" line="68"/>
        <source>姓名：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <location filename="../NewContactDlg.cpp" line="69"/>
        <source>号码：</source>
        <translation>Number:</translation>
    </message>
    <message>
        <location filename="../NewContactDlg.cpp" line="81"/>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../NewContactDlg.cpp" line="82"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>RechargeDialog</name>
    <message>
        <location filename="../RechargeDialog.cpp" line="22"/>
        <location filename="../RechargeDialog.cpp" line="42"/>
        <location filename="../RechargeDialog.cpp" line="121"/>
        <location filename="../RechargeDialog.cpp" line="147"/>
        <location filename="../RechargeDialog.cpp" line="150"/>
        <source>充值</source>
        <translation>Recharge</translation>
    </message>
    <message>
        <location filename="../RechargeDialog.cpp" line="28"/>
        <source>卡号：</source>
        <translation>Card number:</translation>
    </message>
    <message>
        <location filename="../RechargeDialog.cpp" line="31"/>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <location filename="../RechargeDialog.cpp" line="43"/>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <location filename="../RechargeDialog.cpp" line="52"/>
        <source>金额：</source>
        <translation>Amount:</translation>
    </message>
    <message>
        <location filename="../RechargeDialog.cpp" line="54"/>
        <source>元</source>
        <translation>yuan</translation>
    </message>
</context>
<context>
    <name>SmsDlg</name>
    <message>
        <location filename="../SmsDlg.cpp" line="32"/>
        <location filename="../SmsDlg.cpp" line="133"/>
        <source>短消息</source>
        <translation>Short message</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="39"/>
        <source>您的账户余额为: 元</source>
        <translation>Your balance:  yuan</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="41"/>
        <source>群发短信需在手机号码中间插入逗号</source>
        <translation>To send to several numbers, separate them with commas</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="47"/>
        <source>严禁发送辱骂、恐吓、黄赌毒、发票类、六合彩类、诈骗类等违法违纪短信，否则立即冻结账号。</source>
        <translation>Abusive, threatening, obscene, gambling, invoice, lottery, fraudulent or other unlawful messages are strictly forbidden; an account that sends them is frozen at once.</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="58"/>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="59"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="63"/>
        <source>收件人:</source>
        <translation>To:</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="65"/>
        <source>内容:</source>
        <translation>Text:</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="145"/>
        <source>发送成功</source>
        <translation>Sent</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="145"/>
        <source>恭喜，短消息成功发送到对端!</source>
        <translation>The short message was sent.</translation>
    </message>
    <message>
        <location filename="../SmsDlg.cpp" line="147"/>
        <source>发送失败</source>
        <translation>Sending failed</translation>
    </message>
</context>
<context>
    <name>Status</name>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>空闲</source>
        <translation>Idle</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>通话中</source>
        <translation>In call</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>发起呼叫中，请稍侯......</source>
        <translation>Calling, please wait......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>等待对方接听......</source>
        <translation>Waiting for an answer......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>请求错误，请重试</source>
        <translation>Bad request, please retry</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>余额不足，请及时充值</source>
        <translation>Insufficient balance, please recharge</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>账号暂时无法进行语音业务</source>
        <translation>This account cannot make voice calls at the moment</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>被叫不可达，请按拨号规则检查号码格式</source>
        <translation>Callee unreachable, check the number against the dialling rules</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>该业务请求暂不支持</source>
        <translation>This service is not supported</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>业务故障，请重试或和客服联系</source>
        <translation>Service fault, please retry or contact customer service</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>请求超时，请重拨</source>
        <translation>Request timed out, please redial</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>呼叫已取消</source>
        <translation>Call cancelled</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>程序正在重新注册，请稍候再试</source>
        <translation>Registering again, please try later</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>正在准备数据，请稍候......</source>
        <translation>Preparing, please wait......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>当前连接失败，正在重试......</source>
        <translation>Connection failed, retrying......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>连接服务器失败......</source>
        <translation>Cannot connect to the server......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>正在检测程序版本......</source>
        <translation>Checking the program version......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>正在检测网络状态......</source>
        <translation>Checking the network......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>正在获取通讯录......</source>
        <translation>Fetching the address book......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>准备完毕，正在登录......</source>
        <translation>Ready, logging in......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>网络不可用，请重试......</source>
        <translation>Network unavailable, please retry......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>登录服务器没有响应，正在重试......</source>
        <translation>The login server does not answer, retrying......</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>程序检测到新版本，目前版本已不可用。请确定是否升级？</source>
        <translation>A new version is out and this one can no longer be used. Update now?</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>程序检测到新版本, 为了使您拥有更好的用户体验，推荐您升级到最新版本。请确定是否升级？</source>
        <translation>A new version is out; we recommend updating to it for a better experience. Update now?</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>程序检测到新版本，目前版本已不可用。请通过系统的软件包管理器升级。</source>
        <translation>A new version is out and this one can no longer be used. Please update through your system&apos;s package manager.</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>程序检测到新版本, 为了使您拥有更好的用户体验，推荐您通过系统的软件包管理器升级到最新版本。</source>
        <translation>A new version is out; we recommend updating to it through your system&apos;s package manager for a better experience.</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>对方无人接听，呼叫超时...</source>
        <translation>No answer, the call timed out...</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>找不到该联系人组，联系人未保存！</source>
        <translation>The contact group does not exist; the contact was not saved!</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>该组已有同名联系人，联系人未保存！</source>
        <translation>The group already has a contact of that name; the contact was not saved!</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>请输入联系人用户名或者昵称</source>
        <translation>Please enter the contact&apos;s name or nickname</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>请输入联系人电话号码</source>
        <translation>Please enter the contact&apos;s phone number</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>好友</source>
        <translation>Friends</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>家人</source>
        <translation>Family</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>同事</source>
        <translation>Colleagues</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>同学</source>
        <translation>Classmates</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>网友</source>
        <translation>Online friends</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>其它</source>
        <translation>Others</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>请输入对端号码!</source>
        <translation>Please enter the recipient&apos;s number!</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>请输入短信内容!</source>
        <translation>Please enter the message text!</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>短信内容不能超过140个字节，请删减后再发送!</source>
        <translation>A message may not exceed 140 bytes; please shorten it and send again!</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>输入对端号码有误，请检查!</source>
        <translation>The recipient&apos;s number is wrong, please check it!</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>移动充值卡(推荐)</source>
        <translation>Mobile card (rec.)</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>网银充值(推荐)</source>
        <translation>Online bank (rec.)</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>支付宝充值(推荐)</source>
        <translation>Alipay (rec.)</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>联通充值卡</source>
        <translation>China Unicom card</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>说明：营业厅，报刊购买由中国移动通信发行的全国通用充值卡，卡号的长度17位，金额小于1000元</source>
        <translation>Note: the nationwide recharge card of China Mobile, sold at its shops and news stands; the card number has 17 digits, the amount is below 1000 yuan</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>说明：营业厅，报刊购买由中国联通发行的联通一卡通充值卡，卡号的长度15位，金额小于1000元</source>
        <translation>Note: the recharge card of China Unicom, sold at its shops and news stands; the card number has 15 digits, the amount is below 1000 yuan</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>说明：请输入充值金额</source>
        <translation>Note: please enter the amount</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>充值金额错误，请重新输入。</source>
        <translation>The amount is wrong, please enter it again.</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>您的充值请求已经提交，请3-5分钟后查询余额确定是否充值成功！</source>
        <translation>Your recharge request was submitted; check your balance in 3 to 5 minutes to see whether it succeeded!</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>充值失败，请检查卡号，密码以及输入金额是否正确。</source>
        <translation>The recharge failed; please check the card number, the password and the amount.</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>注意：所输金额必须与卡面金额一致。若由此带来的损失，本公司概不负责</source>
        <translation>Note: the amount must be the one printed on the card. We accept no liability for losses otherwise</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>检测网络连接...</source>
        <translation>Checking the network connection...</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>准备登录数据...</source>
        <translation>Preparing the login data...</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>检测服务状态...</source>
        <translation>Checking the service...</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>连接到服务器...</source>
        <translation>Connecting to the server...</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>完毕 ( √ )</source>
        <translation>done ( √ )</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>完毕 ( Χ )</source>
        <translation>done ( Χ )</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>发现网络故障，请检查计算机是否连接到互联网。</source>
        <translation>A network fault was found; please check that the computer is connected to the internet.</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>无法启动登录服务，请于客服联系。</source>
        <translation>The login service cannot start; please contact customer service.</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>程序无法到达服务网络，请联系客服。</source>
        <translation>The program cannot reach the service network; please contact customer service.</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>诊断结果：无异常。程序已为您自动登录。诊断界面将5秒后自动关闭</source>
        <translation>Result: no fault. The program has logged you in. This window closes in 5 seconds</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>诊断结果：服务器无响应。请联系客服。</source>
        <translation>Result: the server does not answer. Please contact customer service.</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>%1 来电</source>
        <translation>%1 is calling</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>通话中：%1:%2:%3</source>
        <translation>In call: %1:%2:%3</translation>
    </message>
    <message>
        <location filename="../../client/PhoneTexts.cpp"/>
        <source>操作失败，错误码: 0x00000%1</source>
        <translation>Operation failed, error code: 0x00000%1</translation>
    </message>
    <message>
        <location filename="../../client/SmsRules.cpp"/>
        <source>您的账户余额为: %1元</source>
        <translation>Your balance: %1 yuan</translation>
    </message>
    <message>
        <location filename="../../client/SmsRules.cpp"/>
        <source>您的账户余额为: %1</source>
        <translation>Your balance: %1</translation>
    </message>
    <message>
        <location filename="../../client/SmsRules.cpp"/>
        <source>联系人“%1”有重名，请直接输入号码!</source>
        <translation>The contact name “%1” is not unique; please type the number!</translation>
    </message>
    <message>
        <location filename="../../client/RechargeRules.cpp"/>
        <source>长度 %1 - %2 位</source>
        <translation>Length %1 - %2 digits</translation>
    </message>
    <message>
        <location filename="../../client/RechargeRules.cpp"/>
        <source>长度 %1 位</source>
        <translation>Length %1 digits</translation>
    </message>
    <message>
        <location filename="../../client/DiagnosticsReport.h"/>
        <source>操作系统：%1</source>
        <translation>Operating system: %1</translation>
    </message>
    <message>
        <location filename="../../client/DiagnosticsReport.h"/>
        <source>当前软件版本：%1</source>
        <translation>Program version: %1</translation>
    </message>
    <message>
        <location filename="../../client/DiagnosticsReport.h"/>
        <source>诊断结果：服务器拒绝(0x.8%1)。请联系客服。</source>
        <translation>Result: the server refused (0x.8%1). Please contact customer service.</translation>
    </message>
</context>
<context>
    <name>WebRegDlg</name>
    <message>
        <location filename="../WebRegDlg.cpp" line="11"/>
        <source>新用户注册</source>
        <translation>New user registration</translation>
    </message>
</context>
</TS>
