<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="eo" sourcelanguage="zh_CN">
<context>
    <name>RunText</name>
    <message>
        <source>追踪已完成。</source>
        <translation>Spurado finita.</translation>
    </message>
</context>
</TS>
