<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Help</name>
    <message>
        <source>Usage: %1 [options] HOST
Traces the route to HOST (a host name, a dotted IPv4 address or an IPv6 address),
probing every hop at once with ICMP echo requests whose TTL (hop limit) is the hop
number, and prints one line per hop as soon as that hop and all hops before it are
known. A name is traced over IPv4, or over IPv6 when it has no IPv4 address; an
IPv6 address (also [2001:db8::1], or fe80::1%eth0 with its interface) over IPv6.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
With -A every hop line that has an address ends with &quot; [AS13335 CLOUDFLARENET]&quot;,
&quot; [private]&quot; for addresses of private, shared, documentation and other ranges that
are never sent to the public zone, or &quot; [AS?]&quot; when no answer came within 2 s.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
All the queries of a trace travel on one flow (one ICMP checksum, one IPv6 flow
label), so that routers that balance load per flow send them down one path and
every hop line is a router of that path. With --all-paths a hop line whose
answers came from more than one router names the others after &quot;%1&quot;. With k
equal branches at a hop, 6 queries find a second branch with 95 % confidence,
11 a third and 16 a fourth; at the default 10 queries a hop of two branches
shows only one in about 0.2 % of traces. A thorough search: -q 16 or more.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Under the table come the path changes: a hop answered by another address than
in the round before. Hops past the destination stop once it answered. --csv
gives the table (with -A also asn, as_name, prefix, country), --json every
hop&apos;s statistics, per address too, the path changes (&quot;events&quot;) and each
hop&apos;s last 120 samples. With -r and -A a row shows its address&apos;s name and
owner as soon as their look-ups answer: the rounds never wait for them (at
the end only for those still asked, each within its time limit; after Ctrl+C
not at all). With --all-paths each round&apos;s request takes a flow of its own:
a hop behind a router that balances per flow is then answered by each of its
routers in turn, which is no change of route, so no path change is recorded;
the row shows the router that answered last, --json each with its statistics.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Ctrl+C cancels the trace at once: the hop being waited for is still reported,
with the answers it has. A second Ctrl+C ends the program at once (with --json,
after the document so far). In rounds Ctrl+C ends with the table of the rounds
so far; with --watch q ends the same way with status 0. SIGTERM and SIGHUP
cancel as Ctrl+C does.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Exit status: 0 when the trace completed, 1 when the host could not be resolved,
the echo client could not be created, the trace failed, a hop could not be
probed for a local reason, FILE or standard output could not be written, 2 for
a wrong command line, 130 after a cancel (143 after SIGTERM, 129 after SIGHUP).
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
In rounds (-c or --watch) -q is unused and -z is the time between a hop&apos;s
requests: at -z 1000 one round a second, even while earlier requests still
wait (at most -w / -z + 1 of a hop, rounded up and never over 256, are in
flight; at -z 0 one at a time). The table has one row per hop:
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  丢包%   loss: lost / (sent - in flight) x 100; the requests still waiting
          for their reply or timeout are not counted as lost
  发送    requests sent
  最近 平均 最小 最大  the last, average, best and worst round-trip time, ms
  偏差    standard deviation of the times (Welford&apos;s running method, n - 1)
  抖动    jitter: the average of |RTT(n) - RTT(n-1)| over consecutive answers
          (--json also gives its maximum)
  丢包类型 whose loss: 路由器 (router) when the hop loses answers but the later
          hops do not, so the router only declines to answer (rate limiting);
          路径 (path) when the loss starts there and every later hop and the
          destination share it (each judged at 99 % confidence); blank: none
</source>
        <translation>  Loss%   loss: lost / (sent - in flight) x 100; the requests still waiting
          for their reply or timeout are not counted as lost
  Sent    requests sent
  Last Avg Best Wrst  the last, average, best and worst round-trip time, ms
  StDev   standard deviation of the times (Welford&apos;s running method, n - 1)
  Jitter  the average of |RTT(n) - RTT(n-1)| over consecutive answers
          (--json also gives its maximum)
  Loss kind  whose loss: router when the hop loses answers but the later
          hops do not, so the router only declines to answer (rate limiting);
          path when the loss starts there and every later hop and the
          destination share it (each judged at 99 % confidence); blank: none
</translation>
    </message>
    <message>
        <source>
Options:
  -m, --hops N       largest number of hops, 1-255 (default 30)
  -q, --queries N    echo requests per hop, 1-100 (default 10)
  -w, --timeout MS   reply timeout in milliseconds, 0-9999 (default 3000)
  -z, --wait MS      pause after each request in milliseconds, 0-10000 (default 250)
  -r, --resolve      look up the host names of the hops
  -c, --rounds N     probe in rounds, N of them, 1-1000000: every hop one request
                     a round, the pause (-z) apart; then the table below
      --watch        show the rounds&apos; table live on the terminal, redrawn every
                     round, until q or Ctrl+C (or the N rounds of -c are done)
      --all-paths    send each query of a hop on a flow of its own, so that a hop
                     behind a router that balances per flow shows every router
                     that answered (see below for how many queries that takes)
  -P, --protocol P   probe with P: icmp (ICMP echo requests, the default), udp
                     (UDP datagrams) or tcp (TCP connection requests, SYN);
                     none of them needs root or a capability
      --udp          the same as -P udp
      --tcp          the same as -P tcp
  -p, --port PORT    destination port, 1-65535 (default 33434 for UDP, 80 for TCP)
  -4                 IPv4 only: HOST is a name or a dotted address
  -6                 IPv6 only: HOST is a name or an IPv6 address
      --json         print one JSON document at the end instead of the lines
      --csv          print a CSV table, one row per hop, at the end instead of the lines
  -o, --output FILE  write the report to FILE instead: the JSON document, the CSV
                     table, or else a header and the lines (still printed as well)
  -A, --as-lookup    show who runs each hop: its AS number and network name, asked
                     of an IP-to-AS name service (which so learns every hop&apos;s address)
      --as-zone ZONE the IP-to-AS zone (default asn.cymru.com); implies -A
      --as-server ADDR  the name server to ask: ADDR, ADDR:PORT or [ADDR]:PORT
                     (default the system&apos;s); implies -A
  -h, --help         print this help and exit
      --version      print the version and exit
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
UDP and TCP probes go where a firewall drops echo requests: to a port the
destination serves. The destination is reached when it answers: for UDP with
its port unreachable report (or any UDP answer), for TCP with its SYN-ACK (the
connection is reset at once, no data is ever sent) or its RST; the hop line then
says &quot;%1&quot; (open) or &quot;%2&quot; (closed). Each UDP or TCP probe
leaves from a socket and source port of its own, so these probes do NOT keep one
flow: behind a router that balances per flow (hashing the ports), hops past it
may show any of its branches, as with --all-paths (--json says &quot;flows&quot;:
&quot;per_probe&quot;). TCP probes need Linux 5.8 or later; an older kernel is refused
with a message saying so.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage: halvoro [options]
Traces the route to a host, IPv4 or IPv6, in a window: type a host name or an
address, set the hops, the queries per hop, the reply timeout and the pause, and
press %1. halvoro-trace is the same trace in a terminal.

      --as-zone ZONE   the IP-to-AS zone that &quot;%2&quot; asks
      --as-server ADDR the name server it asks (IPv4 or IPv6 address)
      --protocol P     probe with icmp (echo requests, the default), udp or tcp at
                       first; the list&apos;s menu &quot;%3&quot; changes it
      --port PORT      the destination port of UDP and TCP probes (default 33434
                       for UDP, 80 for TCP)
  -h, --help           print this help and exit
      --version        print the version and exit

Qt&apos;s own options, such as -platform NAME and -display :N, are taken as well.
The window needs a display (X11 or Wayland); on a machine without one, run it
under a virtual X server, for instance: xvfb-run -a halvoro
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>OpenedReport</name>
    <message>
        <source>，查询 %1</source>
        <translation> × %1</translation>
    </message>
    <message>
        <source>，轮数 %1</source>
        <translation>, %1 rounds</translation>
    </message>
    <message>
        <source>，轮数 直到停止</source>
        <translation>, rounds until stopped</translation>
    </message>
    <message>
        <source>报告 %1：转发 %2</source>
        <extracomment>The first line of an opened report, with the following parts: it must fit the window&apos;s list (about 75 letters).</extracomment>
        <translation>Report %1: %2 hops</translation>
    </message>
    <message>
        <source>，超时 %1</source>
        <translation>, timeout %1</translation>
    </message>
    <message>
        <source>，等待 %1</source>
        <translation>, wait %1</translation>
    </message>
    <message>
        <source>，解析地址</source>
        <translation>, DNS</translation>
    </message>
    <message>
        <source>，AS %1</source>
        <translation>, AS %1</translation>
    </message>
    <message>
        <source>，所有路径</source>
        <translation>, all paths</translation>
    </message>
    <message>
        <source>，%1</source>
        <translation>, %1</translation>
    </message>
</context>
<context>
    <name>Options</name>
    <message>
        <source>Usage: %1 [options] HOST (try &apos;%1 --help&apos;)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 must be a whole number from %2 to %3 (got &quot;%4&quot;)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-4 asks for IPv4, but %1 is an IPv6 address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-6 asks for IPv6, but %1 is an IPv4 address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-4 and -6 exclude each other</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-o/--output needs a value: a file name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 needs a value: a whole number from %2 to %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>option %1 needs a value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown or ambiguous option %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>option %1 takes no value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--csv and --json exclude each other</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>missing HOST</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unexpected argument &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the kernel admits none of your groups to ICMP datagram sockets (net.ipv4.ping_group_range is &quot;%2&quot;); allow every group with: sudo sysctl -w net.ipv4.ping_group_range=&quot;0 2147483647&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-P/--protocol needs a value: icmp, udp or tcp</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-p/--port needs a value: a whole number from 1 to 65535</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-p/--port needs -P udp or -P tcp (--udp, --tcp)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage: %1 [--as-zone ZONE] [--as-server ADDR] [--protocol icmp|udp|tcp] [--port PORT]</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ReportReader</name>
    <message>
        <source>&quot;%1&quot; 不在对象中</source>
        <translation>&quot;%1&quot; is not in an object</translation>
    </message>
    <message>
        <source>缺少 &quot;%1&quot;</source>
        <translation>&quot;%1&quot; is missing</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 不是文本</source>
        <translation>&quot;%1&quot; is not a text</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 过长</source>
        <translation>&quot;%1&quot; is too long</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 不是 true 或 false</source>
        <translation>&quot;%1&quot; is not true or false</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 不是整数</source>
        <translation>&quot;%1&quot; is not a whole number</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 超出范围</source>
        <translation>&quot;%1&quot; is out of range</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 不是数</source>
        <translation>&quot;%1&quot; is not a number</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 不是数组</source>
        <translation>&quot;%1&quot; is not an array</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 过多</source>
        <translation>&quot;%1&quot; has too many entries</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 不是时间</source>
        <translation>&quot;%1&quot; is not a time</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 无效</source>
        <translation>&quot;%1&quot; is invalid</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 中有非对象</source>
        <translation>&quot;%1&quot; holds something that is not an object</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 多于转发次数</source>
        <translation>&quot;%1&quot; has more entries than hops</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 不按顺序</source>
        <translation>&quot;%1&quot; is out of order</translation>
    </message>
    <message>
        <source>未解析的目标却有转发</source>
        <translation>hops of a destination that was not resolved</translation>
    </message>
    <message>
        <source>文件已损坏或不是 JSON</source>
        <translation>The file is damaged or is not JSON</translation>
    </message>
    <message>
        <source>这不是 Halvoro 的报告</source>
        <translation>This is not a Halvoro report</translation>
    </message>
    <message>
        <source>报告已损坏 (格式版本无效)</source>
        <translation>The report is damaged (invalid format version)</translation>
    </message>
    <message>
        <source>报告的格式版本 %1 比本程序能读的版本 %2 新</source>
        <translation>The report&apos;s format version %1 is newer than version %2, the newest this program reads</translation>
    </message>
    <message>
        <source>报告已损坏 (%1)</source>
        <translation>The report is damaged (%1)</translation>
    </message>
    <message>
        <source>报告已损坏</source>
        <translation>The report is damaged</translation>
    </message>
    <message>
        <source>有应答却缺少时间</source>
        <translation>answers without their times</translation>
    </message>
    <message>
        <source>&quot;rtt&quot; 与 &quot;address&quot; 不相符</source>
        <translation>&quot;rtt&quot; and &quot;address&quot; do not agree</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 为空</source>
        <translation>&quot;%1&quot; is empty</translation>
    </message>
    <message>
        <source>这不是普通文件</source>
        <translation>This is not a regular file</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 多于应答</source>
        <translation>&quot;%1&quot; has more entries than answers</translation>
    </message>
    <message>
        <source>&quot;min&quot; 大于 &quot;max&quot;</source>
        <translation>&quot;min&quot; is larger than &quot;max&quot;</translation>
    </message>
    <message>
        <source>文件过大 (报告至多 %1 MB)</source>
        <translation>The file is too large (a report has at most %1 MB)</translation>
    </message>
    <message>
        <source>&quot;best&quot; 大于 &quot;worst&quot;</source>
        <translation>&quot;best&quot; is larger than &quot;worst&quot;</translation>
    </message>
</context>
<context>
    <name>RoundsTable</name>
    <message>
        <source>路径变化 %1 第 %2 轮 转发 %3: %4 -&gt; %5</source>
        <translation>Path change %1 round %2 hop %3: %4 -&gt; %5</translation>
    </message>
    <message>
        <source>丢包%</source>
        <extracomment>A column header of the rounds table: at most 6 places wide.</extracomment>
        <translation>Loss%</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>最近</source>
        <translation>Last</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Avg</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Best</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Wrst</translation>
    </message>
    <message>
        <source>偏差</source>
        <translation>StDev</translation>
    </message>
    <message>
        <source>抖动</source>
        <translation>Jitter</translation>
    </message>
    <message>
        <source>转发</source>
        <translation>Hop</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>丢包类型</source>
        <translation>Loss kind</translation>
    </message>
    <message>
        <source>路由器</source>
        <translation>router</translation>
    </message>
    <message>
        <source>路径</source>
        <translation>path</translation>
    </message>
    <message>
        <source>目标移动 %1 第 %2 轮 转发 %3 -&gt; %4: %5</source>
        <translation>Destination moved %1 round %2 hop %3 -&gt; %4: %5</translation>
    </message>
    <message>
        <source>待定</source>
        <translation>undetermined</translation>
    </message>
    <message>
        <source>路径起点</source>
        <translation>path start</translation>
    </message>
</context>
<context>
    <name>RunText</name>
    <message>
        <source>错误创建 Ping(&quot;%1)</source>
        <translation>Error creating Ping(&quot;%1)</translation>
    </message>
    <message>
        <source>无法解析地址 %1</source>
        <translation>Unable to resolve address %1</translation>
    </message>
    <message>
        <source>正在追踪路由到 %1</source>
        <translation>Tracing route to %1</translation>
    </message>
    <message>
        <source>超过最大值 %1 次转发</source>
        <translation>over a maximum of %1 hops</translation>
    </message>
    <message>
        <source> 另有 </source>
        <extracomment>Before the other addresses that answered a hop (keep the blank at each end), and between two of them.</extracomment>
        <translation> also </translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>最小</source>
        <extracomment>The smallest, largest and average time of a hop line, each before &quot;=&quot;: short words keep the lines in columns.</extracomment>
        <translation>min</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>max</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>avg</translation>
    </message>
    <message>
        <source>已接收</source>
        <translation>received</translation>
    </message>
    <message>
        <source>追踪已完成。</source>
        <translation>Trace complete.</translation>
    </message>
    <message>
        <source>发生错误 (%1)</source>
        <translation>An error occurred (%1)</translation>
    </message>
    <message>
        <source>应答 %1/%2</source>
        <translation>Answered %1/%2</translation>
    </message>
    <message>
        <source> 端口已开放</source>
        <translation> port open</translation>
    </message>
    <message>
        <source> 端口已关闭</source>
        <translation> port closed</translation>
    </message>
    <message>
        <source>TCP 端口 %1</source>
        <translation>TCP port %1</translation>
    </message>
    <message>
        <source>UDP 端口 %1</source>
        <translation>UDP port %1</translation>
    </message>
</context>
<context>
    <name>StatusTexts</name>
    <message>
        <source>No error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interrupted system call</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bad file number</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bad address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid argument</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Operation would block</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Operation now in progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Operation already in progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Socket operation on non-socket</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destination address required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message too long</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Protocol wrong type for socket</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Protocol not available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Protocol not supported</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Socket type not supported</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Operation not supported on socket</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Protocol family not supported</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address family not supported by protocol family</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address already in use</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address not available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network is down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network is unreachable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network dropped connection on reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection aborted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection reset by peer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No buffer space available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Socket is already connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Socket is not connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t send after socket shutdown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many references: can&apos;t splice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection timed out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection refused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many levels of symbolic links</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File name too long</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host is down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No route to host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Directory not empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many processes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many users</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disc quota exceeded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stale NFS file handle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many levels of remote in path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network sub-system is unusable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WinSock DLL cannot support this application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WinSock 没有初始化</source>
        <translation>WinSock not initialised</translation>
    </message>
    <message>
        <source>没有找到主机</source>
        <translation>Host not found</translation>
    </message>
    <message>
        <source>没有找到非验证主机</source>
        <translation>Non-authoritative host not found</translation>
    </message>
    <message>
        <source>非可恢复错误</source>
        <translation>Non-recoverable error</translation>
    </message>
    <message>
        <source>无数据</source>
        <translation>No data</translation>
    </message>
    <message>
        <source>无错误</source>
        <translation>No error</translation>
    </message>
    <message>
        <source>缓存太小</source>
        <translation>Buffer too small</translation>
    </message>
    <message>
        <source>目标网络不可达</source>
        <translation>Destination network unreachable</translation>
    </message>
    <message>
        <source>目标主机不可达</source>
        <translation>Destination host unreachable</translation>
    </message>
    <message>
        <source>目标协议不可达</source>
        <translation>Destination protocol unreachable</translation>
    </message>
    <message>
        <source>目标端口不可达</source>
        <translation>Destination port unreachable</translation>
    </message>
    <message>
        <source>没有资源</source>
        <translation>No resources</translation>
    </message>
    <message>
        <source>选项错误</source>
        <translation>Bad option</translation>
    </message>
    <message>
        <source>硬件错误</source>
        <translation>Hardware error</translation>
    </message>
    <message>
        <source>数据包太大</source>
        <translation>Packet too big</translation>
    </message>
    <message>
        <source>请求超时</source>
        <translation>Request timed out</translation>
    </message>
    <message>
        <source>请求错误</source>
        <translation>Bad request</translation>
    </message>
    <message>
        <source>路由错误</source>
        <translation>Bad route</translation>
    </message>
    <message>
        <source>TTL 终止传输</source>
        <translation>TTL expired in transit</translation>
    </message>
    <message>
        <source>TTL 终止组装</source>
        <translation>TTL expired during reassembly</translation>
    </message>
    <message>
        <source>参数问题</source>
        <translation>Parameter problem</translation>
    </message>
    <message>
        <source>来源结束</source>
        <translation>Source quench</translation>
    </message>
    <message>
        <source>选项太大</source>
        <translation>Option too big</translation>
    </message>
    <message>
        <source>目标错误</source>
        <translation>Bad destination</translation>
    </message>
    <message>
        <source>地址已注销</source>
        <translation>Address deleted</translation>
    </message>
    <message>
        <source>指定 MTU 更改</source>
        <translation>Specific MTU change</translation>
    </message>
    <message>
        <source>MTU 更改</source>
        <translation>MTU change</translation>
    </message>
    <message>
        <source>常规失败</source>
        <translation>General failure</translation>
    </message>
    <message>
        <source>挂起</source>
        <translation>Pending</translation>
    </message>
    <message>
        <source>错误 #</source>
        <translation>Error #</translation>
    </message>
    <message>
        <source>ICMP 错误 #</source>
        <translation>ICMP error #</translation>
    </message>
    <message>
        <source>TCP 探测需要 Linux 5.8 或更新的内核</source>
        <translation>TCP probes need Linux 5.8 or later</translation>
    </message>
</context>
<context>
    <name>THopTimeline</name>
    <message>
        <source>转发 %1  %2</source>
        <translation>Hop %1  %2</translation>
    </message>
</context>
<context>
    <name>TRoundsChart</name>
    <message>
        <source>范围</source>
        <translation>Range</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Average</translation>
    </message>
    <message>
        <source>路径丢包</source>
        <translation>Path loss</translation>
    </message>
    <message>
        <source>路由丢包</source>
        <translation>Router loss</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>待定丢包</source>
        <translation>Undetermined</translation>
    </message>
    <message>
        <source>丢包起点</source>
        <translation>Loss start</translation>
    </message>
</context>
<context>
    <name>TTraceChart</name>
    <message>
        <source>最小值</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>最大值</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>平均值</source>
        <translation>Average</translation>
    </message>
    <message>
        <source>转发</source>
        <translation>Hop</translation>
    </message>
    <message>
        <source>毫秒</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>转发 %1</source>
        <translation>Hop %1</translation>
    </message>
</context>
<context>
    <name>TTraceRun</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>追踪</source>
        <translation>Trace</translation>
    </message>
</context>
<context>
    <name>TextReport</name>
    <message>
        <source>是</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>目标地址</source>
        <translation>Destination address</translation>
    </message>
    <message>
        <source>无法解析</source>
        <translation>not resolved</translation>
    </message>
    <message>
        <source>轮数</source>
        <translation>Rounds</translation>
    </message>
    <message>
        <source>直到停止</source>
        <translation>until stopped</translation>
    </message>
    <message>
        <source>否</source>
        <translation>no</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start time</translation>
    </message>
    <message>
        <source>探测方式</source>
        <translation>Probe</translation>
    </message>
</context>
<context>
    <name>TfrmTrace</name>
    <message>
        <source>域名或地址</source>
        <translation>Host or address</translation>
    </message>
    <message>
        <source>追踪(&amp;T)</source>
        <translation>&amp;Trace</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>转发次数</source>
        <translation>Hops</translation>
    </message>
    <message>
        <source>搜索地址的最大转发次数</source>
        <translation>Largest number of hops to search for the address</translation>
    </message>
    <message>
        <source>查询次数</source>
        <translation>Queries</translation>
    </message>
    <message>
        <source>每个转发的查询次数</source>
        <translation>Queries per hop</translation>
    </message>
    <message>
        <source>解析地址</source>
        <translation>Resolve</translation>
    </message>
    <message>
        <source>连续追踪</source>
        <translation>Rounds</translation>
    </message>
    <message>
        <source>超时时间</source>
        <translation>Timeout</translation>
    </message>
    <message>
        <source>等待每个应答的超时时间 (毫秒)</source>
        <translation>Time to wait for each reply (ms)</translation>
    </message>
    <message>
        <source>等待周期</source>
        <translation>Wait period</translation>
    </message>
    <message>
        <source>每次 ping 之间的等待时间 (毫秒)</source>
        <translation>Pause between pings (ms)</translation>
    </message>
    <message>
        <source>显示图表</source>
        <translation>Chart</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Results</translation>
    </message>
    <message>
        <source>Quarvel Software</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭(&amp;C)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>显示网络归属 (AS)</source>
        <translation>Show network owners (AS)</translation>
    </message>
    <message>
        <source>所有路径</source>
        <translation>All paths</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>全部复制</source>
        <translation>Copy all</translation>
    </message>
    <message>
        <source>打开报告…</source>
        <translation>Open report…</translation>
    </message>
    <message>
        <source>保存报告…</source>
        <translation>Save report…</translation>
    </message>
    <message>
        <source>复制图表</source>
        <translation>Copy chart</translation>
    </message>
    <message>
        <source>保存图表…</source>
        <translation>Save chart…</translation>
    </message>
    <message>
        <source>文本 (*.txt)</source>
        <translation>Text (*.txt)</translation>
    </message>
    <message>
        <source>保存报告</source>
        <translation>Save report</translation>
    </message>
    <message>
        <source>保存图表</source>
        <translation>Save chart</translation>
    </message>
    <message>
        <source>PNG 图像 (*.png)</source>
        <translation>PNG image (*.png)</translation>
    </message>
    <message>
        <source>打开报告</source>
        <translation>Open report</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>无法打开 %1
%2</source>
        <translation>Cannot open %1
%2</translation>
    </message>
    <message>
        <source>无法保存 %1
%2</source>
        <translation>Cannot save %1
%2</translation>
    </message>
    <message>
        <source>探测方式</source>
        <translation>Probe with</translation>
    </message>
    <message>
        <source>ICMP 回显</source>
        <translation>ICMP echo</translation>
    </message>
    <message>
        <source>端口…</source>
        <translation>Port…</translation>
    </message>
    <message>
        <source>端口 %1…</source>
        <translation>Port %1…</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>目标端口 (1-65535):</source>
        <translation>Destination port (1-65535):</translation>
    </message>
</context>
<context>
    <name>Watch</name>
    <message>
        <source>halvoro-trace %1  第 %2 轮</source>
        <translation>halvoro-trace %1  round %2</translation>
    </message>
    <message>
        <source>q 退出, Ctrl+C 结束</source>
        <translation>q quits, Ctrl+C ends</translation>
    </message>
</context>
</TS>
