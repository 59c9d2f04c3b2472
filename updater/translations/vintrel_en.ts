<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<!-- The updater's English texts; Chinese is its source language (updater/UpdateProgressDialog.h, updater/UpdateRun.h). -->
<context>
    <name>Vintrel</name>
    <message>
        <source>在线升级</source>
        <translation>Online update</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在下载更新文件：</source>
        <translation>Downloading the update files:</translation>
    </message>
    <message>
        <source>正在下载更新文件: </source>
        <translation>Downloading update file: </translation>
    </message>
    <message>
        <source>下载完毕，正在更新，请稍候...</source>
        <translation>Download complete. Updating, please wait...</translation>
    </message>
    <message>
        <source>自动升级</source>
        <translation>Automatic update</translation>
    </message>
    <message>
        <source>退出程序将会中断自动升级，是否确定退出？</source>
        <translation>Quitting now interrupts the automatic update. Do you really want to quit?</translation>
    </message>
    <message>
        <source>程序升级完毕，单击确定退出程序。</source>
        <translation>The update is complete. Click OK to close the updater.</translation>
    </message>
    <message>
        <source>程序将自动重新启动。</source>
        <translation>The program starts again by itself.</translation>
    </message>
    <message>
        <source>程序升级失败，原有程序保持不变。</source>
        <translation>The update failed. The installed program is unchanged.</translation>
    </message>
    <message>
        <source>程序升级失败，原有程序未能完全恢复。下次启动时将再次尝试恢复。</source>
        <translation>The update failed and the installed program could not be fully restored. The next start tries to restore it again.</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
