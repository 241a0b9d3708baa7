<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AlarmStatus</name>
    <message>
        <source>（另有 %1 条）</source>
        <translation> (%1 more)</translation>
    </message>
    <message>
        <source>
单击或按 Esc 确认</source>
        <translation>
Click or press Esc to acknowledge</translation>
    </message>
</context>
<context>
    <name>ConsoleMenus</name>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>打开会话记录文件夹</source>
        <translation>Open Sessions Folder</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>测量</source>
        <translation>Measure</translation>
    </message>
    <message>
        <source>工具</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>通信监视器</source>
        <translation>Traffic Monitor</translation>
    </message>
    <message>
        <source>记录会话</source>
        <translation>Record Sessions</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>界面语言将在控制台下次启动时切换为 %1</source>
        <translation>The windows will be in %1 from the next start of the console</translation>
    </message>
    <message>
        <source>会话记录文件夹</source>
        <translation>Sessions Folder</translation>
    </message>
    <message>
        <source>会话记录保存在：
%1</source>
        <translation>Sessions are recorded in:
%1</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;NIBP 测试控制台&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;无创血压模块串口测试控制台。&lt;/p&gt;&lt;p&gt;许可证：%2&lt;/p&gt;&lt;p&gt;Qt %3（运行时 %4），QCustomPlot %5&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;NIBP Test Console&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;Serial test console for non-invasive blood pressure modules.&lt;/p&gt;&lt;p&gt;Licence: %2&lt;/p&gt;&lt;p&gt;Qt %3 (run time %4), QCustomPlot %5&lt;/p&gt;</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>测量记录...</source>
        <translation>Measurement Records...</translation>
    </message>
    <message>
        <source>安全限值...</source>
        <translation>Safety Limits...</translation>
    </message>
    <message>
        <source>测试流程</source>
        <translation>Test Run</translation>
    </message>
</context>
<context>
    <name>CurveControls</name>
    <message>
        <source>显示整条曲线</source>
        <translation>Show Whole Curve</translation>
    </message>
    <message>
        <source>清除曲线</source>
        <translation>Clear Curve</translation>
    </message>
    <message>
        <source>导出曲线图片（PNG）…</source>
        <translation>Export Curve Image (PNG)…</translation>
    </message>
    <message>
        <source>导出曲线图片（PDF）…</source>
        <translation>Export Curve Image (PDF)…</translation>
    </message>
    <message>
        <source>导出曲线数据（CSV）…</source>
        <translation>Export Curve Data (CSV)…</translation>
    </message>
    <message>
        <source>导出曲线图片</source>
        <translation>Export Curve Image</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG images (*.png)</translation>
    </message>
    <message>
        <source>PDF 文件 (*.pdf)</source>
        <translation>PDF files (*.pdf)</translation>
    </message>
    <message>
        <source>导出曲线数据</source>
        <translation>Export Curve Data</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>无法写入图片文件 %1</source>
        <translation>Cannot write the image file %1</translation>
    </message>
    <message>
        <source>无法写入 PDF 文件 %1</source>
        <translation>Cannot write the PDF file %1</translation>
    </message>
    <message>
        <source>无法写入 %1：%2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>导出失败</source>
        <translation>Export Failed</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>MainWindow</translation>
    </message>
    <message>
        <source>串口连接</source>
        <translation>Serial Port</translation>
    </message>
    <message>
        <source>串口设置</source>
        <translation>Port Setup</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open Port</translation>
    </message>
    <message>
        <source>压力校准</source>
        <translation>Pressure Calibration</translation>
    </message>
    <message>
        <source>启动压力校准</source>
        <translation>Start Calib.</translation>
    </message>
    <message>
        <source>结束压力校准</source>
        <translation>End Calib.</translation>
    </message>
    <message>
        <source>测量模式选择</source>
        <translation>Measurement Mode</translation>
    </message>
    <message>
        <source>成人模式</source>
        <translation>Adult Mode</translation>
    </message>
    <message>
        <source>儿童模式</source>
        <translation>Child Mode</translation>
    </message>
    <message>
        <source>NIBP-无创血压测量模块上位机测试软件</source>
        <translation>NIBP Module Test Console</translation>
    </message>
    <message>
        <source>系统状态</source>
        <translation>System State</translation>
    </message>
    <message>
        <source>查询系统状态</source>
        <translation>Query State</translation>
    </message>
    <message>
        <source>系统复位</source>
        <translation>System Reset</translation>
    </message>
    <message>
        <source>当前测量模式：</source>
        <translation>Measure mode:</translation>
    </message>
    <message>
        <source>当前系统状态：</source>
        <translation>System state:</translation>
    </message>
    <message>
        <source>测量结果：</source>
        <translation>Results:</translation>
    </message>
    <message>
        <source>收缩压：</source>
        <translation>SYS:</translation>
    </message>
    <message>
        <source>平均压：</source>
        <translation>MAP:</translation>
    </message>
    <message>
        <source>舒张压：</source>
        <translation>DIA:</translation>
    </message>
    <message>
        <source>心率：</source>
        <translation>PR:</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>bpm</source>
        <translation>bpm</translation>
    </message>
    <message>
        <source>mmHg</source>
        <translation>mmHg</translation>
    </message>
    <message>
        <source>当前系统模式：</source>
        <translation>System mode:</translation>
    </message>
    <message>
        <source>实时袖带压曲线：</source>
        <translation>Live cuff pressure:</translation>
    </message>
    <message>
        <source>漏气检测</source>
        <translation>Leak Test</translation>
    </message>
    <message>
        <source>启动气路漏气检测</source>
        <translation>Start Leak Test</translation>
    </message>
    <message>
        <source>开始测量</source>
        <translation>Measurement</translation>
    </message>
    <message>
        <source>开启手动测量</source>
        <translation>Start Manual</translation>
    </message>
    <message>
        <source>结束手动测量</source>
        <translation>End Manual</translation>
    </message>
    <message>
        <source>Vision</source>
        <translation>Vision</translation>
    </message>
    <message>
        <source>未知错误（代码 %1）</source>
        <translation>Unknown error (code %1)</translation>
    </message>
    <message>
        <source>Critical Error</source>
        <translation>Critical Error</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close Port</translation>
    </message>
</context>
<context>
    <name>NibpClass</name>
    <message>
        <source>成人模式</source>
        <translation>Adult</translation>
    </message>
    <message>
        <source>儿童模式</source>
        <translation>Child</translation>
    </message>
    <message>
        <source>待机模式</source>
        <translation>Standby</translation>
    </message>
    <message>
        <source>手动测量模式</source>
        <translation>Manual</translation>
    </message>
    <message>
        <source>自动测量模式</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>连续测量模式</source>
        <translation>Continuous</translation>
    </message>
    <message>
        <source>校准模式</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>漏气检测模式</source>
        <translation>Leak test</translation>
    </message>
    <message>
        <source>复位模式</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>错误模式</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>无错误</source>
        <translation>No error</translation>
    </message>
    <message>
        <source>自检失败</source>
        <translation>Self-test failed</translation>
    </message>
    <message>
        <source>系统漏气</source>
        <translation>System leak</translation>
    </message>
    <message>
        <source>信号太弱</source>
        <translation>Signal too weak</translation>
    </message>
    <message>
        <source>信号饱和</source>
        <translation>Signal saturated</translation>
    </message>
    <message>
        <source>测量超范围</source>
        <translation>Out of range</translation>
    </message>
    <message>
        <source>测量受干扰</source>
        <translation>Disturbed</translation>
    </message>
    <message>
        <source>过压保护</source>
        <translation>Overpressure</translation>
    </message>
    <message>
        <source>测量超时</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>检测到系统漏气</source>
        <translation>Leak detected</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>NIBP 测试控制台 — 使用说明与联系方式见项目 README.md</source>
        <translation>NIBP Test Console — usage and contact: see the project&apos;s README.md</translation>
    </message>
    <message>
        <source>成人</source>
        <translation>Adult</translation>
    </message>
    <message>
        <source>儿童</source>
        <translation>Child</translation>
    </message>
    <message>
        <source>虚拟</source>
        <translation>virtual</translation>
    </message>
</context>
<context>
    <name>RecordKeeper</name>
    <message>
        <source>测量记录未保存：%1</source>
        <translation>Measurement record not saved: %1</translation>
    </message>
    <message>
        <source>测量记录暂未保存，稍后重试：%1</source>
        <translation>Measurement record not stored yet, will retry: %1</translation>
    </message>
    <message>
        <source>测量记录已保存</source>
        <translation>Measurement record stored</translation>
    </message>
</context>
<context>
    <name>RecordListModel</name>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>结束</source>
        <translation>End</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>模块标识</source>
        <translation>Module ID</translation>
    </message>
    <message>
        <source>模式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>收缩压</source>
        <translation>Systolic</translation>
    </message>
    <message>
        <source>平均压</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>舒张压</source>
        <translation>Diastolic</translation>
    </message>
    <message>
        <source>脉率</source>
        <translation>Pulse</translation>
    </message>
    <message>
        <source>错误码</source>
        <translation>Error code</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>参考值</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>虚拟模块</source>
        <translation>Virtual module</translation>
    </message>
    <message>
        <source>受试者</source>
        <translation>Subject</translation>
    </message>
</context>
<context>
    <name>RecordTexts</name>
    <message>
        <source>有结果</source>
        <translation>result</translation>
    </message>
    <message>
        <source>无结果</source>
        <translation>no result</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>error</translation>
    </message>
    <message>
        <source>因结束测量中止</source>
        <translation>aborted by end</translation>
    </message>
    <message>
        <source>因系统复位中止</source>
        <translation>aborted by reset</translation>
    </message>
    <message>
        <source>因断线中止</source>
        <translation>aborted by line loss</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>timeout</translation>
    </message>
    <message>
        <source>配对不足（n = %1，至少需 %2 对）</source>
        <translation>not enough pairs (n = %1, at least %2 needed)</translation>
    </message>
    <message>
        <source>通过</source>
        <translation>pass</translation>
    </message>
    <message>
        <source>未通过</source>
        <translation>fail</translation>
    </message>
    <message>
        <source>因操作员中止</source>
        <translation>aborted by operator</translation>
    </message>
    <message>
        <source>模块无应答</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>无数据</source>
        <translation>no data</translation>
    </message>
    <message>
        <source>受试者不足（%1 名，至少需 %2 名）</source>
        <translation>not enough subjects (n = %1, at least %2 needed)</translation>
    </message>
    <message>
        <source>准则 1 的数字只来自 %1 次读数；验证至少需要 %2 次（%3 名受试者）</source>
        <translation>criterion 1 figures over %1 readings; a validation needs at least %2 (%3 subjects)</translation>
    </message>
</context>
<context>
    <name>RecordsWindow</name>
    <message>
        <source>测量记录</source>
        <translation>Measurement Records</translation>
    </message>
    <message>
        <source>记录库：</source>
        <translation>Record store:</translation>
    </message>
    <message>
        <source>空：默认的 SQLite 文件；也可填 SQLite 文件路径或 postgresql://用户@主机:端口/数据库</source>
        <translation>Empty: the default SQLite file; or a SQLite file path, or postgresql://user@host:port/database</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>本机模块标识：</source>
        <translation>This module&apos;s ID:</translation>
    </message>
    <message>
        <source>控制台此后保存的测量记录使用的模块标识（如序列号）</source>
        <translation>The module ID of the records the console saves from now on (e.g. a serial number)</translation>
    </message>
    <message>
        <source>模块标识：</source>
        <translation>Module ID:</translation>
    </message>
    <message>
        <source>日期：</source>
        <translation>Date:</translation>
    </message>
    <message>
        <source>yyyy-MM-dd</source>
        <translation>yyyy-MM-dd</translation>
    </message>
    <message>
        <source>至</source>
        <translation>to</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>导出 CSV...</source>
        <translation>Export CSV...</translation>
    </message>
    <message>
        <source>参考值  收缩压：</source>
        <translation>Reference  systolic:</translation>
    </message>
    <message>
        <source> mmHg</source>
        <translation> mmHg</translation>
    </message>
    <message>
        <source>舒张压：</source>
        <translation>diastolic:</translation>
    </message>
    <message>
        <source>设置参考值</source>
        <translation>Set Reference</translation>
    </message>
    <message>
        <source>清除参考值</source>
        <translation>Clear Reference</translation>
    </message>
    <message>
        <source>所选记录的准则 1（ISO 81060-2）：</source>
        <translation>Criterion 1 (ISO 81060-2) of the selected records:</translation>
    </message>
    <message>
        <source>收缩压</source>
        <translation>Systolic</translation>
    </message>
    <message>
        <source>舒张压</source>
        <translation>Diastolic</translation>
    </message>
    <message>
        <source>n</source>
        <translation>n</translation>
    </message>
    <message>
        <source>平均差</source>
        <translation>Mean diff.</translation>
    </message>
    <message>
        <source>标准差</source>
        <translation>SD</translation>
    </message>
    <message>
        <source>下限</source>
        <translation>Lower limit</translation>
    </message>
    <message>
        <source>上限</source>
        <translation>Upper limit</translation>
    </message>
    <message>
        <source>判定</source>
        <translation>Verdict</translation>
    </message>
    <message>
        <source>时间 (s)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>袖带压 (mmHg)</source>
        <translation>Cuff pressure (mmHg)</translation>
    </message>
    <message>
        <source>参考值须满足 0 &lt; 舒张压 &lt; 收缩压 ≤ %1 mmHg，当前为 %2/%3，未保存。</source>
        <translation>A reference needs 0 &lt; diastolic &lt; systolic ≤ %1 mmHg; %2/%3 is not saved.</translation>
    </message>
    <message>
        <source>无法写入 %1：%2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>导出测量记录</source>
        <translation>Export Measurement Records</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>已导出 %1 条记录到 %2</source>
        <translation>Exported %1 records to %2</translation>
    </message>
    <message>
        <source>在虚拟模块、回放或管道（伪终端）上测得的记录默认不计入准则 1</source>
        <translation>Records measured on a virtual module, a replay or a pipe (pseudo-terminal) are left out of criterion 1 unless included</translation>
    </message>
    <message>
        <source>包括虚拟模块的记录</source>
        <translation>Include virtual-module records</translation>
    </message>
    <message>
        <source>受试者：</source>
        <translation>Subject:</translation>
    </message>
    <message>
        <source>所选记录的受试者编号，准则 2 按它分组；留空再设置即清除</source>
        <translation>The subject id of the selected records, by which criterion 2 groups them; set it empty to clear it</translation>
    </message>
    <message>
        <source>留空：清除</source>
        <translation>empty: clear</translation>
    </message>
    <message>
        <source>设置受试者</source>
        <translation>Set Subject</translation>
    </message>
    <message>
        <source>准则 2（各受试者平均差的标准差），有受试者编号的记录：</source>
        <translation>Criterion 2 (SD of the per-subject mean differences), records with a subject id:</translation>
    </message>
    <message>
        <source>受试者数</source>
        <translation>Subjects</translation>
    </message>
    <message>
        <source>读数</source>
        <translation>Readings</translation>
    </message>
    <message>
        <source>各受试者平均差的标准差</source>
        <translation>SD of subject means</translation>
    </message>
    <message>
        <source>限值</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>受试者编号至多 %1 个字符，当前为 %2 个，未保存。</source>
        <translation>A subject id has at most %1 characters; %2 are not saved.</translation>
    </message>
    <message>
        <source>受试者编号不能含控制字符或换行，未保存。</source>
        <translation>A subject id cannot hold a control character or a line break; not saved.</translation>
    </message>
    <message>
        <source>已清除 %1 条记录的受试者</source>
        <translation>Subject cleared on %1 record(s)</translation>
    </message>
    <message>
        <source>已将 %1 条记录的受试者设为 %2</source>
        <translation>Subject of %1 record(s) set to %2</translation>
    </message>
</context>
<context>
    <name>SafetyLimitsDialog</name>
    <message>
        <source>安全限值</source>
        <translation>Safety Limits</translation>
    </message>
    <message>
        <source>袖带压上限：</source>
        <translation>Cuff pressure limit:</translation>
    </message>
    <message>
        <source> mmHg</source>
        <translation> mmHg</translation>
    </message>
    <message>
        <source>充气时间上限（高于 15 mmHg）：</source>
        <translation>Inflation time limit (above 15 mmHg):</translation>
    </message>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>结束后排气时间上限（降至 15 mmHg）：</source>
        <translation>Exhaust time limit after the end (down to 15 mmHg):</translation>
    </message>
    <message>
        <source>模块应答时间上限：</source>
        <translation>Module answer time limit:</translation>
    </message>
</context>
<context>
    <name>SessionRecorder</name>
    <message>
        <source>会话记录已停止：无法写入 %1（%2）</source>
        <translation>Session recording stopped: cannot write %1 (%2)</translation>
    </message>
    <message>
        <source>会话记录已停止：本次会话的记录已达到记录文件夹的上限 %1 MiB；控制台照常工作</source>
        <translation>Session recording stopped: this session&apos;s record reached the sessions folder&apos;s limit of %1 MiB; the console works on as usual</translation>
    </message>
    <message>
        <source>会话记录已停止：磁盘写入跟不上串口数据；控制台照常工作</source>
        <translation>Session recording stopped: the disk cannot keep up with the serial data; the console works on as usual</translation>
    </message>
    <message>
        <source>会话记录已停止：无法建立记录文件夹 %1（%2）</source>
        <translation>Session recording stopped: cannot create the sessions folder %1 (%2)</translation>
    </message>
    <message>
        <source>会话记录已停止：记录文件夹已达到上限 %1 MiB，旧的会话记录无法删除；控制台照常工作</source>
        <translation>Session recording stopped: the sessions folder has reached its limit of %1 MiB and older sessions cannot be removed; the console works as usual</translation>
    </message>
    <message>
        <source>会话记录已停止：记录文件夹已达到上限 %1 MiB，其中 %2 MiB 是其他控制台正在记录的会话；控制台照常工作</source>
        <translation>Session recording stopped: the sessions folder has reached its limit of %1 MiB, %2 MiB of it sessions that other consoles are recording; the console works as usual</translation>
    </message>
    <message>
        <source>设置 %1 的值“%2”无效：应为 1 到 %3 之间的整数（MiB，不超过磁盘的大小）；使用默认值 %4 MiB</source>
        <translation>The setting %1 = &quot;%2&quot; is not valid: it must be a whole number from 1 to %3 (MiB, at most the size of the disk); using the default %4 MiB</translation>
    </message>
</context>
<context>
    <name>SessionStatus</name>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>解码帧：%1 · 跳过字节：%2</source>
        <translation>Frames: %1 · skipped bytes: %2</translation>
    </message>
    <message>
        <source>串口未打开，命令未发送</source>
        <translation>The port is not open; the command was not sent</translation>
    </message>
</context>
<context>
    <name>TestRunWindow</name>
    <message>
        <source>测试流程</source>
        <translation>Test Run</translation>
    </message>
    <message>
        <source>被测单元</source>
        <translation>Unit under test</translation>
    </message>
    <message>
        <source>测试计划</source>
        <translation>Test plan</translation>
    </message>
    <message>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>单元序列号</source>
        <translation>Unit serial</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>报告文件夹</source>
        <translation>Report folder</translation>
    </message>
    <message>
        <source>标准器</source>
        <translation>Reference instrument</translation>
    </message>
    <message>
        <source>标准器名称</source>
        <translation>Instrument</translation>
    </message>
    <message>
        <source>型号与编号</source>
        <translation>model and serial number</translation>
    </message>
    <message>
        <source>校准有效期至</source>
        <translation>Calibration due</translation>
    </message>
    <message>
        <source>yyyy-MM-dd</source>
        <translation>yyyy-MM-dd</translation>
    </message>
    <message>
        <source>标准读数</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>在表中输入</source>
        <translation>Typed in the table</translation>
    </message>
    <message>
        <source>标准器串口</source>
        <translation>Reference meter port</translation>
    </message>
    <message>
        <source>当前读数</source>
        <translation>Meter reading</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Abort</translation>
    </message>
    <message>
        <source>步骤</source>
        <translation>Step</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>结论</source>
        <translation>Verdict</translation>
    </message>
    <message>
        <source>设定值 (mmHg)</source>
        <translation>Set point (mmHg)</translation>
    </message>
    <message>
        <source>模块读数</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>误差</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>未填写</source>
        <translation>not given</translation>
    </message>
    <message>
        <source>时间 (s)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>袖带压 (mmHg)</source>
        <translation>Cuff pressure (mmHg)</translation>
    </message>
    <message>
        <source>无法读取</source>
        <translation>unreadable</translation>
    </message>
    <message>
        <source>选择测试计划</source>
        <translation>Choose a Test Plan</translation>
    </message>
    <message>
        <source>测试计划 (*.json)</source>
        <translation>Test plans (*.json)</translation>
    </message>
    <message>
        <source>选择报告文件夹</source>
        <translation>Choose the Report Folder</translation>
    </message>
    <message>
        <source>串口 %1 已打开：测试在此串口上运行</source>
        <translation>Port %1 is open: the test runs on this port</translation>
    </message>
    <message>
        <source>串口未打开：请先在主窗口打开串口，再开始测试</source>
        <translation>The port is not open: open it in the main window, then start the test</translation>
    </message>
    <message>
        <source>串口未打开：请先在主窗口打开串口</source>
        <translation>The port is not open: open it in the main window first</translation>
    </message>
    <message>
        <source>请选择测试计划</source>
        <translation>Choose a test plan</translation>
    </message>
    <message>
        <source>测试计划无法使用：%1</source>
        <translation>The test plan cannot be used: %1</translation>
    </message>
    <message>
        <source>请填写：%1</source>
        <translation>Please fill in: %1</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>报告文件夹无法写入：%1</source>
        <translation>Cannot write into the report folder %1</translation>
    </message>
    <message>
        <source>请选择标准器串口</source>
        <translation>Choose the reference meter port</translation>
    </message>
    <message>
        <source>标准器串口 %1 无法打开：%2</source>
        <translation>Cannot open the reference meter port %1: %2</translation>
    </message>
    <message>
        <source>%1 mmHg</source>
        <translation>%1 mmHg</translation>
    </message>
    <message>
        <source>标准器串口连接已断开：%1</source>
        <translation>The reference meter line was lost: %1</translation>
    </message>
    <message>
        <source>气路漏气</source>
        <translation>Air leakage</translation>
    </message>
    <message>
        <source>静态压力准确度</source>
        <translation>Static accuracy</translation>
    </message>
    <message>
        <source>测量时间与压力限值</source>
        <translation>Measurement time and pressure limits</translation>
    </message>
    <message>
        <source>重复性</source>
        <translation>Repeatability</translation>
    </message>
    <message>
        <source>%1. %2</source>
        <translation>%1. %2</translation>
    </message>
    <message>
        <source>等待</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>测试进行中：%1（%2）</source>
        <translation>Test running: %1 (%2)</translation>
    </message>
    <message>
        <source>进行中</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>已结束</source>
        <translation>Ended</translation>
    </message>
    <message>
        <source>通过</source>
        <translation>Pass</translation>
    </message>
    <message>
        <source>未通过</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>未完成</source>
        <translation>Incomplete</translation>
    </message>
    <message>
        <source>%1 mmHg 尚无标准读数：请再次加压至 %1 mmHg 并保持，然后在表中输入标准读数</source>
        <translation>%1 mmHg has no reference reading yet: set %1 mmHg again and hold, then type the reference into the table</translation>
    </message>
    <message>
        <source>%1 mmHg 尚无标准读数：请再次加压至 %1 mmHg 并保持</source>
        <translation>%1 mmHg has no reference reading yet: set %1 mmHg again and hold</translation>
    </message>
    <message>
        <source>加压至 %1 mmHg 并保持，然后在表中输入标准读数</source>
        <translation>Set %1 mmHg and hold, then type the reference into the table</translation>
    </message>
    <message>
        <source>加压至 %1 mmHg 并保持</source>
        <translation>Set %1 mmHg and hold</translation>
    </message>
    <message>
        <source>操作员输入</source>
        <translation>Typed by the operator</translation>
    </message>
    <message>
        <source>标准器读数</source>
        <translation>Read from the meter</translation>
    </message>
    <message>
        <source>保持该压力时在此输入标准读数</source>
        <translation>Type the reference here while this pressure is held</translation>
    </message>
    <message>
        <source>待标准读数</source>
        <translation>Awaiting reference</translation>
    </message>
    <message>
        <source>不判定</source>
        <translation>Not judged</translation>
    </message>
    <message>
        <source>↑</source>
        <translation>↑</translation>
    </message>
    <message>
        <source>↓</source>
        <translation>↓</translation>
    </message>
    <message>
        <source>“%1”不是读数：请输入标准器显示的数值，单位 mmHg（或在数值后写 kPa）</source>
        <translation>“%1” is not a reading: type the number the reference shows, in mmHg (or with kPa after it)</translation>
    </message>
    <message>
        <source>读数 %1 mmHg 未采用：当前保持的是 %2 mmHg</source>
        <translation>Reading %1 mmHg not taken: %2 mmHg is held now</translation>
    </message>
    <message>
        <source>读数 %1 mmHg 未采用：压力尚未稳定在该设定值</source>
        <translation>Reading %1 mmHg not taken: the pressure is not steady at that set point</translation>
    </message>
    <message>
        <source>读数 %1 mmHg 已采用（%2 mmHg）</source>
        <translation>Reading %1 mmHg taken (%2 mmHg)</translation>
    </message>
    <message>
        <source>操作员中止</source>
        <translation>aborted by the operator</translation>
    </message>
    <message>
        <source>串口已关闭或连接已断开</source>
        <translation>the port was closed or the line was lost</translation>
    </message>
    <message>
        <source>步骤未在规定时间内完成</source>
        <translation>a step did not finish in time</translation>
    </message>
    <message>
        <source>标准器串口连接已断开</source>
        <translation>the reference meter line was lost</translation>
    </message>
    <message>
        <source>运行未按计划完成</source>
        <translation>the run did not go through its plan</translation>
    </message>
    <message>
        <source>测试未完成：%1</source>
        <translation>Test incomplete: %1</translation>
    </message>
    <message>
        <source>测试结束</source>
        <translation>Test finished</translation>
    </message>
    <message>
        <source>运行记录未保存：%1</source>
        <translation>Run not stored: %1</translation>
    </message>
    <message>
        <source>运行记录已保存（编号 %1）</source>
        <translation>Run stored (id %1)</translation>
    </message>
    <message>
        <source>报告已写入 %1：%2</source>
        <translation>Reports written to %1: %2</translation>
    </message>
    <message>
        <source>报告未能全部写入：%1</source>
        <translation>Not every report was written: %1</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>测试结束：%1</source>
        <translation>Test finished: %1</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
</context>
<context>
    <name>TrafficMeaning</name>
    <message>
        <source>袖带压 %1 mmHg</source>
        <translation>Cuff pressure %1 mmHg</translation>
    </message>
    <message>
        <source>曲线重启</source>
        <translation>Curve restart</translation>
    </message>
    <message>
        <source>错误码 %1</source>
        <translation>error code %1</translation>
    </message>
    <message>
        <source>状态：%1，%2，</source>
        <translation>Status: %1, %2, </translation>
    </message>
    <message>
        <source>无结果</source>
        <translation>no result</translation>
    </message>
    <message>
        <source>收缩压 %1 mmHg，平均压 %2 mmHg，舒张压 %3 mmHg，心率 %4 bpm</source>
        <translation>systolic %1 mmHg, mean %2 mmHg, diastolic %3 mmHg, pulse %4 bpm</translation>
    </message>
    <message>
        <source>跳过：%1 字节不属于任何帧</source>
        <translation>Skipped: %1 bytes of no frame</translation>
    </message>
    <message>
        <source>不是命令帧</source>
        <translation>Not a command frame</translation>
    </message>
    <message>
        <source>报警：%1</source>
        <translation>Alarm: %1</translation>
    </message>
</context>
<context>
    <name>TrafficModel</name>
    <message>
        <source> …（共 %1 字节）</source>
        <translation> … (%1 bytes)</translation>
    </message>
    <message>
        <source>接收</source>
        <translation>Rx</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Tx</translation>
    </message>
    <message>
        <source>时间（秒）</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Dir.</translation>
    </message>
    <message>
        <source>十六进制</source>
        <translation>Hex</translation>
    </message>
    <message>
        <source>ASCII</source>
        <translation>ASCII</translation>
    </message>
    <message>
        <source>含义</source>
        <translation>Meaning</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
</context>
<context>
    <name>TrafficMonitor</name>
    <message>
        <source>通信监视器</source>
        <translation>Traffic Monitor</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>方向：</source>
        <translation>Direction:</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>接收</source>
        <translation>Rx</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Tx</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>复制所选行</source>
        <translation>Copy Selected Rows</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>%1 行（最多 %2 行）</source>
        <translation>%1 rows (at most %2)</translation>
    </message>
</context>
</TS>
