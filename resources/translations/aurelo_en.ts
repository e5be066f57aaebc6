<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>Errors</name>
    <message>
        <location filename="../../src/ui/error_text.cpp" line="+94"/>
        <source>%1 に書き込めません</source>
        <translation>Cannot write to %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 に書き込めません (%2)</source>
        <translation>Cannot write to %1 (%2)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>「%1」が見つかりません。</source>
        <translation>“%1” was not found.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>「%1」を読み込めません。</source>
        <translation>Cannot read “%1”.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>「%1」を読み込めません (%2)。</source>
        <translation>Cannot read “%1” (%2).</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>「%1」に書き込めません。</source>
        <translation>Cannot write “%1”.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>「%1」に書き込めません (%2)。</source>
        <translation>Cannot write “%1” (%2).</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>フォルダー「%1」を使えません。</source>
        <translation>The folder “%1” cannot be used.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>フォルダー「%1」を使えません (%2)。</source>
        <translation>The folder “%1” cannot be used (%2).</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>「%1」はファイルではなくフォルダーです。</source>
        <translation>“%1” is a folder, not a file.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>「%1」は普通のファイルではありません。</source>
        <translation>“%1” is not a regular file.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>「%1」に使える名前が残っていません。</source>
        <translation>No free file name is left for “%1”.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>「%1」はリンクですが、その先がありません。</source>
        <translation>“%1” is a link to something that does not exist.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>「%1」はリンクですが、その先の「%2」がありません。</source>
        <translation>“%1” is a link to “%2”, which does not exist.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>「%1」は SoundFont ファイルではありません。</source>
        <translation>“%1” is not a SoundFont file.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>「%1」を SoundFont として読み込めませんでした。</source>
        <translation>“%1” could not be loaded as a SoundFont.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>「%1」は次の SoundFont に替わりました。</source>
        <translation>“%1” gave way to the SoundFont chosen after it.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>音を作るサウンドフォントが見つかりません。</source>
        <translation>No SoundFont was found to make the sound.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>音を作るシンセサイザーを起動できませんでした。</source>
        <translation>The synthesizer that makes the sound could not start.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>サウンドサーバーにつながりません。</source>
        <translation>Cannot reach the sound server.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>「%1」の音声を書き出せませんでした。</source>
        <translation>The audio of “%1” could not be written.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>メモリーが足りません。</source>
        <translation>Out of memory.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>エラーが起きました。</source>
        <translation>An error occurred.</translation>
    </message>
</context>
<context>
    <name>HelpWindow</name>
    <message>
        <location filename="../../src/ui/help.cpp" line="+31"/>
        <source>qrc:/help/</source>
        <comment>folder of the help pages in this language</comment>
        <translation>qrc:/help/en/</translation>
    </message>
    <message>
        <location line="+128"/>
        <source>Aurelo ヘルプ</source>
        <translation>Aurelo Help</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>目次(&amp;C)</source>
        <translation>&amp;Contents</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>戻る(&amp;B)</source>
        <translation>&amp;Back</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>進む(&amp;F)</source>
        <translation>&amp;Forward</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>ヘルプの本文</source>
        <translation>Help Text</translation>
    </message>
</context>
<context>
    <name>LatencyChoice</name>
    <message>
        <location filename="../../src/ui/latency_choice.cpp" line="+35"/>
        <location line="+5"/>
        <source>遅延</source>
        <translation>Latency</translation>
    </message>
    <message>
        <location line="-4"/>
        <source>遅延(&amp;A)</source>
        <translation>L&amp;atency</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>低 (約15 ms)</source>
        <translation>Low (about 15 ms)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>標準 (約20 ms)</source>
        <translation>Normal (about 20 ms)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>省電力 (約40 ms)</source>
        <translation>Power saving (about 40 ms)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>音が鳴るまでの時間。長いほど CPU の負担が軽くなります。</source>
        <translation>How long a note takes to be heard. The longer, the less CPU it costs.</translation>
    </message>
</context>
<context>
    <name>MuteMark</name>
    <message>
        <location filename="../../src/ui/mute_mark.cpp" line="+22"/>
        <source>消音中 (Ctrl+M で解除)</source>
        <translation>Muted (Ctrl+M to unmute)</translation>
    </message>
</context>
<context>
    <name>PortFollower</name>
    <message>
        <location filename="../../src/ui/port_follow.cpp" line="+96"/>
        <source>「%1」につなぎました。</source>
        <translation>Now playing to “%1”.</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>「%1」が見つかりません。現れしだい、つないで鳴らします。</source>
        <translation>“%1” is not there. Aurelo plays to it as soon as it appears.</translation>
    </message>
</context>
<context>
    <name>SystemReason</name>
    <message>
        <location filename="../../src/ui/error_text.cpp" line="-123"/>
        <source>ファイルまたはフォルダーがありません</source>
        <translation>no such file or folder</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>アクセスが許可されていません</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>この操作は許可されていません</source>
        <translation>operation not permitted</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>読み取り専用のファイルシステムです</source>
        <translation>read-only file system</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>ディスクに空きがありません</source>
        <translation>no space left on the disk</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>ディスクの使用量の上限を超えています</source>
        <translation>disk quota exceeded</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>同じ名前のものがすでにあります</source>
        <translation>something of that name already exists</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>途中の名前がフォルダーではありません</source>
        <translation>a part of the path is not a folder</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>フォルダーです</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>名前が長すぎます</source>
        <translation>the name is too long</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>シンボリックリンクが循環しているか、多すぎます</source>
        <translation>too many symbolic links, or a loop of them</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>入出力エラーが起きました</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>ファイルが大きすぎます</source>
        <translation>the file is too large</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>開いているファイルが多すぎます</source>
        <translation>too many open files</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>システム全体で開いているファイルが多すぎます</source>
        <translation>too many open files in the system</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>メモリーが足りません</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>使用中です</source>
        <translation>device or resource busy</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>実行中のファイルです</source>
        <translation>the file is being run</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>別のファイルシステムをまたいでいます</source>
        <translation>it crosses to another file system</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>デバイスがつながっていません</source>
        <translation>no such device or address</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>そのようなデバイスはありません</source>
        <translation>no such device</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>フォルダーが空ではありません</source>
        <translation>the folder is not empty</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>この場所では使えない値です</source>
        <translation>invalid argument</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>一時的に使えません</source>
        <translation>temporarily unavailable</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>ネットワーク上のファイルが無効になりました</source>
        <translation>stale file handle</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>接続が切れています</source>
        <translation>not connected</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>このファイルシステムではできない操作です</source>
        <translation>not supported by this file system</translation>
    </message>
</context>
<context>
    <name>TAboutBox</name>
    <message>
        <location filename="../../src/ui/about_box.ui" line="+9"/>
        <source>ﾊﾞｰｼﾞｮﾝ情報</source>
        <translation>About Aurelo</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>製品情報</source>
        <translation>Product Information</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>Aurelo のアイコン</source>
        <translation>Aurelo Icon</translation>
    </message>
    <message>
        <location filename="../../src/ui/about_box.cpp" line="+80"/>
        <source>ライセンス: MIT</source>
        <translation>License: MIT</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>音源: %1</source>
        <translation>Sound: %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>SoundFont: %1</source>
        <translation>SoundFont: %1</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>SoundFont: %1 (%2)</source>
        <translation>SoundFont: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>TAureloMainForm</name>
    <message>
        <location filename="../../src/ui/main_form.ui" line="+14"/>
        <source>Aurelo</source>
        <translation>Aurelo</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>演奏エリア</source>
        <translation>Playing Area</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>メニュー バー</source>
        <translation>Menu Bar</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>ファイル(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>設定(&amp;O)</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>ヘルプ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>録音(&amp;R)</source>
        <translation>&amp;Record</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Ctrl+R</source>
        <translation>Ctrl+R</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>名前を付けて保存(&amp;A)...</source>
        <translation>Save &amp;As...</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Ctrl+Shift+S</source>
        <translation>Ctrl+Shift+S</translation>
    </message>
    <message>
        <location line="+8"/>
        <location line="+93"/>
        <source>終了(&amp;X)</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <location line="-90"/>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <location line="+5"/>
        <location line="+48"/>
        <source>サウンド(&amp;S)...</source>
        <translation>&amp;Sound...</translation>
    </message>
    <message>
        <location line="-40"/>
        <location line="+48"/>
        <source>デザイン(&amp;D)...</source>
        <translation>&amp;Design...</translation>
    </message>
    <message>
        <location line="-40"/>
        <source>サウンドフォント(&amp;F)...</source>
        <translation>Sound&amp;Font...</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>消音(&amp;M)</source>
        <translation>&amp;Mute</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Ctrl+M</source>
        <translation>Ctrl+M</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>目次(&amp;C)</source>
        <translation>&amp;Contents</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>バージョン情報(&amp;A)</source>
        <translation>&amp;About Aurelo</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>元のサイズに戻す(&amp;R)</source>
        <translation>&amp;Restore Size</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>録音(&amp;C)</source>
        <translation>Re&amp;cord</translation>
    </message>
    <message>
        <location filename="../../src/ui/main_form.cpp" line="+118"/>
        <source>ポップアップメニュー</source>
        <translation>Pop-up Menu</translation>
    </message>
    <message>
        <location line="+58"/>
        <source>左のバー %1</source>
        <translation>Left Bar %1</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>右のバー %1</source>
        <translation>Right Bar %1</translation>
    </message>
    <message>
        <location line="+402"/>
        <source>サウンドフォント</source>
        <translation>SoundFont</translation>
    </message>
    <message>
        <location line="+84"/>
        <source>音が出ません: サウンドサーバー (PulseAudio または PipeWire) につながりません。つながりしだい鳴らします。</source>
        <translation>No sound: the sound server (PulseAudio or PipeWire) cannot be reached. Aurelo keeps trying and plays as soon as it answers.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>音が出ません: SoundFont が見つかりません。fluid-soundfont-gm を入れるか、設定 → サウンドフォントで .sf2 ファイルを選んでください。</source>
        <translation>No sound: no SoundFont was found. Install fluid-soundfont-gm, or choose an .sf2 file with Options → SoundFont.</translation>
    </message>
</context>
<context>
    <name>TDesignDlg</name>
    <message>
        <location filename="../../src/ui/design_dlg.ui" line="+9"/>
        <source>デザイン設定</source>
        <translation>Design Settings</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>配色</source>
        <translation>Colors</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>左</source>
        <translation>Left</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>左</source>
        <comment>short: the label has room for a letter or two</comment>
        <translation>L</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>右</source>
        <translation>Right</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>右</source>
        <comment>short: the label has room for a letter or two</comment>
        <translation>R</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>背景(&amp;B)</source>
        <translation>&amp;Background</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>ｱｸﾃｨﾌﾞな輪郭</source>
        <translation>Active Outline</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>左 上端</source>
        <translation>Left Top</translation>
    </message>
    <message>
        <location line="+6"/>
        <location line="+34"/>
        <source>上端</source>
        <translation>Top</translation>
    </message>
    <message>
        <location line="-23"/>
        <source>左 下端</source>
        <translation>Left Bottom</translation>
    </message>
    <message>
        <location line="+6"/>
        <location line="+34"/>
        <source>下端</source>
        <translation>Bottom</translation>
    </message>
    <message>
        <location line="-23"/>
        <source>右 上端</source>
        <translation>Right Top</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>右 下端</source>
        <translation>Right Bottom</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>背景画像(&amp;I)</source>
        <translation>Background &amp;Image</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>背景画像のファイル</source>
        <translation>Background Image File</translation>
    </message>
    <message>
        <location line="+14"/>
        <location filename="../../src/ui/design_dlg.cpp" line="+265"/>
        <source>背景画像の選択</source>
        <translation>Select Background Image</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>有効</source>
        <translation>Enable</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>有効</source>
        <comment>short: the box has room for a word of three letters</comment>
        <translation>On</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>拡大</source>
        <translation>Stretch</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>拡大</source>
        <comment>short: the box has room for a word of three letters</comment>
        <translation>Fit</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>最大化時にタイトルバーを隠す</source>
        <translation>Hide title bar if maximized</translation>
    </message>
    <message>
        <location filename="../../src/ui/design_dlg.cpp" line="-219"/>
        <source>ビットマップ (*.bmp)</source>
        <translation>Bitmap (*.bmp)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>JPEGファイル(*.JPG *.JPEG)</source>
        <translation>JPEG File (*.JPG *.JPEG)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>PNGファイル(*.PNG)</source>
        <translation>PNG File (*.PNG)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>GIFファイル(*.GIF)</source>
        <translation>GIF File (*.GIF)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>すべての画像ファイル (%1)</source>
        <translation>All Pictures (%1)</translation>
    </message>
</context>
<context>
    <name>TSoundDlg</name>
    <message>
        <location filename="../../src/ui/sound_dlg.ui" line="+9"/>
        <source>サウンド設定</source>
        <translation>Sound Settings</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>MIDIﾄﾞﾗｲﾊﾞ(&amp;D)</source>
        <translation>MIDI &amp;Device</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>MIDIﾄﾞﾗｲﾊﾞ</source>
        <translation>MIDI Device</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>音色</source>
        <translation>Instruments</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>左(&amp;L)</source>
        <translation>&amp;Left</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>左の音色</source>
        <translation>Left Instrument</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>右(&amp;R)</source>
        <translation>&amp;Right</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>右の音色</source>
        <translation>Right Instrument</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>音量(&amp;V)</source>
        <translation>&amp;Volume</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>音量</source>
        <translation>Volume</translation>
    </message>
    <message>
        <location line="+32"/>
        <source>ステレオ(&amp;S)</source>
        <translation>&amp;Stereo</translation>
    </message>
    <message>
        <location filename="../../src/ui/translation.cpp" line="+151"/>
        <source>内蔵シンセサイザー</source>
        <translation>Built-in Synthesizer</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Aurelo の MIDI ポートのみ</source>
        <translation>Aurelo&apos;s own MIDI port only</translation>
    </message>
    <message>
        <location filename="../../src/ui/sound_dlg.cpp" line="+86"/>
        <source>short</source>
        <comment>instrument names: short (the program&apos;s own list) or full (General MIDI)</comment>
        <translation>full</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>[見つかりません] %1</source>
        <translation>[missing] %1</translation>
    </message>
</context>
<context>
    <name>TakeController</name>
    <message>
        <location filename="../../src/ui/take_controller.cpp" line="+137"/>
        <source>終了しなかった録音を %1 件、ファイルに戻しました: %2</source>
        <translation>Recordings that did not finish, saved back to files (%1): %2</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>戻せなかった録音があります (次の起動でもう一度試します): %1</source>
        <translation>Some recordings could not be saved back (Aurelo tries again at its next start): %1</translation>
    </message>
    <message>
        <location line="-59"/>
        <location line="+94"/>
        <source>録音の控えを書けません。録音は続けますが、異常終了すると失われます: %1</source>
        <translation>Cannot write the recording&apos;s backup. Recording goes on, but the recording is lost if Aurelo ends abnormally: %1</translation>
    </message>
    <message>
        <location filename="../../src/ui/take_save_dialog.cpp" line="+23"/>
        <source>「%1」は録音のファイルです。置き換えずに残します。別の名前で保存してください。</source>
        <translation>“%1” is a recording. It is kept as it is; please save under another name.</translation>
    </message>
    <message>
        <location filename="../../src/ui/take_controller.cpp" line="+47"/>
        <source>録音を保存しました: %1</source>
        <translation>Recording saved: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>録音を「%1」に保存できませんでした。
%2
録音は消えていません。名前を付けて保存で別の場所に保存できます。</source>
        <translation>Could not save the recording in “%1”.
%2
The recording is not lost: Save As can save it somewhere else.</translation>
    </message>
    <message>
        <location filename="../../src/ui/take_save_dialog.cpp" line="+29"/>
        <source>名前を付けて保存</source>
        <translation>Save As</translation>
    </message>
    <message>
        <location line="+37"/>
        <source>「%1」は既にあります。置き換えますか?</source>
        <translation>“%1” already exists. Replace it?</translation>
    </message>
    <message>
        <location filename="../../src/ui/take_controller.cpp" line="+67"/>
        <location line="+34"/>
        <source>保存しました: %1</source>
        <translation>Saved: %1</translation>
    </message>
    <message>
        <location line="-31"/>
        <location line="+8"/>
        <location line="+16"/>
        <source>「%1」を保存できませんでした。
%2</source>
        <translation>Could not save “%1”.
%2</translation>
    </message>
    <message>
        <location filename="../../src/ui/take_export.cpp" line="+91"/>
        <source>「%1」を書き出しています...</source>
        <translation>Writing “%1”...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../../src/ui/take_controller.cpp" line="+3"/>
        <source>書き出しを取り消しました: %1</source>
        <translation>Export cancelled: %1</translation>
    </message>
    <message>
        <location line="+31"/>
        <source>書き出しがまだ終わっていません。</source>
        <translation>The export has not finished yet.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>終わるのを待つ</source>
        <translation>Wait for it</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>取り消して閉じる</source>
        <translation>Cancel it and close</translation>
    </message>
    <message>
        <location line="+28"/>
        <source>保存できなかった録音があります。閉じる前に名前を付けて保存しますか?</source>
        <translation>A recording could not be saved. Save it with Save As before closing?</translation>
    </message>
</context>
<context>
    <name>TempoActions</name>
    <message>
        <location filename="../../src/ui/tempo_actions.cpp" line="+26"/>
        <source>タップテンポ(&amp;T)</source>
        <translation>&amp;Tap Tempo</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>キーを半音下げる(&amp;L)</source>
        <translation>Key a Semitone &amp;Lower</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>キーを半音上げる(&amp;H)</source>
        <translation>Key a Semitone &amp;Higher</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>タップテンポ: %1 回目 (3 回から)</source>
        <translation>Tap tempo: tap %1 (the tempo from 3 taps)</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>テンポ %1 BPM (タップ %2 回)</source>
        <translation>Tempo %1 BPM (%2 taps)</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>キー: %1</source>
        <translation>Key: %1</translation>
    </message>
</context>
<context>
    <name>TempoControls</name>
    <message>
        <location filename="../../src/ui/tempo_controls.cpp" line="+34"/>
        <source>テンポとキー</source>
        <translation>Tempo and key</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>テンポ(&amp;T)</source>
        <translation>&amp;Tempo</translation>
    </message>
    <message>
        <location line="+8"/>
        <location line="+8"/>
        <source>テンポ (BPM)</source>
        <translation>Tempo (BPM)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>キー(&amp;K)</source>
        <translation>&amp;Key</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>MIDI クロックを送る(&amp;C)</source>
        <translation>Send MIDI &amp;Clock</translation>
    </message>
</context>
</TS>
