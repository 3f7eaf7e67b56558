<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name></name>
    <message>
        <source>Registry path %1 is not writable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write to registry path %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid arguments in %0: %1 arguments given, %2 expected%3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3, 4 or 5</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AuthenticationRequiredException</name>
    <message>
        <source>%1 at %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy requires authentication.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>BinaryLayout</name>
    <message>
        <source>resource collection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>operations</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CommandLineParser</name>
    <message>
        <source>Displays this help.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Displays version information.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Displays the version of the Varnix.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verbose mode. Prints out more information.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use system proxy on Windows and Linux. This option has no effect on OS X.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execute the script given as argument.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates and return an XML description.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update all packages silently.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start application in updater mode.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start application in package manager mode.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow deselecting components that are marked as forced.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show virtual components in installer and package manager.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enables logging according to passed rules. Comma separated logging rules have the following syntax: loggingCategory=true/false. Passing empty logging rules enables all logging categories. The following rules enable a single category: vnx.*=false,vnx.category=true The following logging categories are available:
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create a local repository inside the installation directory. This option has no effect on online installers.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a local or remote repository to the list of user defined repositories.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a local or remote repository to the list of temporary available repositories.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set a local or remote repository as temporary repository, it is the only one used during fetch.
Note: URI must be prefixed with the protocol, i.e. file:///, https://, http:// or ftp://.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starts the application as headless process waiting for commands to execute. Mode can be DEBUG or PRODUCTION. In DEBUG mode, the option values can be omitted.Note: The server will not shutdown on its own, you need to quit the process by hand.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starts the application to debug the client-server communication. If a value is omitted, the client will use a default instead. Note: The server process is not started by the client application in that case, you need to start it on your own.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Key Value pair to be set.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DirectoryGuard</name>
    <message>
        <source>Path exists but is not a folder: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create folder: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ExtractCallbackImpl</name>
    <message>
        <source>Could not read archive item %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not set the permissions of %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open folder %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing to extract through the symbolic link %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not retrieve path of archive item %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing the archive item %1: it has no name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing the archive item %1: its file type is not supported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing the archive item %1: hard links are not supported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create the symbolic link %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open file: %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not extract %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Lib7z</name>
    <message>
        <source>Could not load codecs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>internal code: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not enough memory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not seek in the archive device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unrecognized archive format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing the archive item %1: its path is absolute.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing the archive item %1: its path starts with a drive.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing the archive item %1: its path leads outside the target directory.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing the archive item %1: its path holds a null character.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing the symbolic link %1: its target %2 leads outside the target directory.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the archive is damaged or incomplete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (the method %2 is not supported)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot find %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot store %1: it is neither a file, a folder nor a link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not convert path: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown exception caught (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the filter %1 combined with LZMA cannot be decoded (with LZMA2 it can)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Lib7z::ArchiveWriter</name>
    <message>
        <source>Could not create archive %1. %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>OpenArchiveInfo</name>
    <message>
        <source>Could not open archive</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RemoteClient</name>
    <message>
        <source>Could not get authorization.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not get authorization that is needed for continuing the installation.
 Either abort the installation or use the fallback solution by running

%1

as root and then clicking OK.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ResourceCollectionRegistry</name>
    <message>
        <source>resource collection block</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>resource table of collection &apos;%1&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot open resource %1 of %2 for reading: %3</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzJob</name>
    <message>
        <source>Canceled</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzLockFile</name>
    <message>
        <source>Could not create lock file &apos;%1&apos;: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not obtain the lock for file &apos;%1&apos;: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write PID to lock file &apos;%1&apos;: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not release the lock for file &apos;%1&apos;: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::AppendFileOperation</name>
    <message>
        <source>Could not open file &apos;%1&apos; for writing: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write to file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::CopyOperation</name>
    <message>
        <source>Could not copy a non-existent file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not restore backup file into %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not delete file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::DeleteOperation</name>
    <message>
        <source>Cannot create backup of %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot remove file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot restore backup file for %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::MkdirOperation</name>
    <message>
        <source>Could not create folder %1: Unknown error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot remove directory %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::MoveOperation</name>
    <message>
        <source>Could not remove source file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot copy %1 to %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot remove file %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::PackagesInfo</name>
    <message>
        <source>The file %1 does not exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parse error in %1 at %2, %3: %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 contains invalid content: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Root element %1 unexpected, should be &apos;Packages&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::PrependFileOperation</name>
    <message>
        <source>Could not open file %1 for reading: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open file %1 for writing: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write to file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::ResourceFileDownloader</name>
    <message>
        <source>Could not read resource file &quot;%1&quot;. Reason:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::RmdirOperation</name>
    <message>
        <source>Could not remove folder %1: The folder does not exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not remove folder %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot recreate directory %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::Task</name>
    <message>
        <source>%1 started</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot stop task %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be paused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot pause task %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot resume task %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 done</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::UpdateSourcesInfo</name>
    <message>
        <source>Could not save changes to &quot;%1&quot;: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not read &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>XML Parse error in %1 at %2, %3: %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 contains invalid content: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Root element %1 unexpected, should be &quot;UpdateSources&quot;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RzUpdater::UpdatesInfoData</name>
    <message>
        <source>Updates.xml contains invalid content: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not read &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parse error in %1 at %2, %3: %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Root element %1 unexpected, should be &quot;Updates&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ApplicationName element is missing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ApplicationVersion element is missing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PackageUpdate element without Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PackageUpdate element without Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PackageUpdate element without ReleaseDate</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Could not open settings file %1 for reading: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateChecker</name>
    <message>
        <source>An instance is already checking for updates.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installers cannot check for updates.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There are currently no updates available.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateOperation</name>
    <message>
        <source>Could not restore backup file for %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not restore backup file for %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not restore backup file into %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid arguments: %1 arguments given, 1 expected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid arguments: %1 arguments given, 2 expected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not backup file %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot backup file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not remove destination file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not copy %1 to %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup %1 of %2 is gone; the earlier file cannot be restored.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot find backup file for %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to open &apos;%1&apos; for reading.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to open &apos;%1&apos; for writing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot restore backup file for %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot restore backup file for %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to open %1 for reading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to open %1 for writing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Renaming %1 into %2 failed with %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>exactly %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>at least %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 or %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 to %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid arguments in %0: %1 arguments given, %2 expected%3.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix</name>
    <message>
        <source>Failure to read packages from: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No binary content found, stopped after %1: the marker at %2 ends no valid content (%3).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No marker found, stopped after %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write failed after %1 bytes: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read failed after %1 bytes: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid byte array length %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Byte array length %1 exceeds the %2 bytes left on the device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Byte array length %1 is too large.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy failed. Error: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open temporary file for template %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open temporary file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not remove file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not remove folder %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>EiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ZiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>YiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not set file permissions %1!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not move file %1 to %2. Error: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not read: %1. Error: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid package name &quot;%1&quot; in %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid version &quot;%1&quot; of package %2 in %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open file: %1. Error: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid archive name &quot;%1&quot; of package %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A text of the link is too long.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The specified module could not be found.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::BinaryFormatEngine</name>
    <message>
        <source>%1 is read-only.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::Component</name>
    <message>
        <source>Component %1 names the file &quot;%2&quot;, which is not a plain file name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open the requested license file &apos;%1&apos;. Error: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open the requested UI file &apos;%1&apos;. Error: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not load the requested UI file &apos;%1&apos;. Error: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update Info: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Components cannot have children in updater mode.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot resolve isDefault in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot install &quot;%1&quot; of component %2: it would be placed outside the target directory.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error: Operation %1 does not exist</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::ComponentModel</name>
    <message>
        <source>Component is marked for installation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Component is marked for uninstallation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Component is installed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Component is not installed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::ConsumeOutputOperation</name>
    <message>
        <source>(&lt;to be saved installer key name&gt;, &lt;executable&gt;, [argument1], [argument2], ...)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Needed installer object in %1 operation is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not save the output of %1 to an empty installer key value.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File &apos;%1&apos; does not exist or is not an executable binary.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Running &apos;%1&apos; resulted in a crash.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::CopyDirectoryOperation</name>
    <message>
        <source>Invalid argument in %0: Third argument needs to be forceOverwrite, if specified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid arguments in %0: Directories are invalid: %1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create %0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to overwrite %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not copy %0 to %1, error was: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not remove %0</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::CreateDesktopEntryOperation</name>
    <message>
        <source>Could not backup file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to overwrite %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write Desktop Entry at %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::CreateLinkOperation</name>
    <message>
        <source>Could not create link from %1 to %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not remove link from %1 to %2.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::CreateLocalRepositoryOperation</name>
    <message>
        <source>Unknown exception caught: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create %0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not copy %0 to %1, error was: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installer needs to be an offline version: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not move the existing folder %1 aside: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create target dir: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not remove file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removing file: %0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not remove %0.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot remove directory %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not put the earlier folder %1 back from %2.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::CreateShortcutOperation</name>
    <message>
        <source>Invalid arguments in %0: %1 arguments given, %2 expected%3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2 or 3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (optional: &apos;workingDirectory=...&apos;, &apos;iconPath=...&apos;, &apos;iconId=...&apos;)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create folder %1: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to overwrite %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create link %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::DownloadArchivesJob</name>
    <message>
        <source>Invalid archive name: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not find component for: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scheme not supported: %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading archive &apos;%1&apos; for component: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Canceled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading hash signature failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hash verification while downloading failed. This is a temporary error, please retry.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not verify Hash</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not download archive: %1 : %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not fetch archives: %1
Error while loading %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::ElevatedExecuteOperation</name>
    <message>
        <source>Invalid arguments in %0: no program to run.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execution failed: Could not start detached: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execution failed: Could not start: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execution failed(Crash): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execution failed(Unexpected exit code: %1): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execution failed(Canceled): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid arguments in %0: %1 arguments given, %2 expected%3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>at least 1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::ExtractArchiveOperation::Runnable</name>
    <message>
        <source>Could not open %1 for reading: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error while extracting &apos;%1&apos;: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown exception caught while extracting %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::FakeStopProcessForUpdateOperation</name>
    <message>
        <source>Number of arguments does not match: one is required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not get package manager core.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This process should be stopped before continuing: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These processes should be stopped before continuing: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::GlobalSettingsOperation</name>
    <message>
        <source>Settings are not writable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to write settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::InstallIconsOperation</name>
    <message>
        <source>Invalid arguments in %0: %1 arguments given, %2 expected%3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 or 2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (Sourcepath, [Vendorprefix])</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid Argument: source folder must not be empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not backup file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to overwrite %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to copy file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not create folder at %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::LicenseOperation</name>
    <message>
        <source>No license files found to copy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Needed installer object in %1 operation is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid license file name &quot;%1&quot;: a license file name must not be empty, &quot;.&quot; or &quot;..&quot;, nor contain a path separator or a control character.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not write license file: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No license files found to delete.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::ListeningSocket</name>
    <message>
        <source>%1 failed: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The socket name is empty or too long.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::MetadataJob</name>
    <message>
        <source>The repositories keep updating each other; stopped after %1 restarts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing proxy credentials.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authentication failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing package manager core engine.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing meta information download...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Meta data download canceled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown exception during download.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retrieving meta information from remote repository...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failure to fetch repositories.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extracting meta information...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown exception during extracting.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::PackageManagerCore</name>
    <message>
        <source>Error while elevating access rights.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::ProxyCredentialsDialog</name>
    <message>
        <source>The proxy %1 requires a username and password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy Credentials</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::RegisterFileTypeOperation</name>
    <message>
        <source>Invalid arguments in %0: %1 arguments given, %2 expected%3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2 to 5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot register file type %1: the registry key %2 is not writable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot register file type %1: writing the registry key %2 failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Register File Type: Invalid arguments</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::RemoteObject</name>
    <message>
        <source>Could not read all data after sending command: %1. Bytes expected: %2, Bytes received: %3. Error: %4</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::Resource</name>
    <message>
        <source>Could not open Resource &apos;%1&apos; read-only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read failed after %1 bytes: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write failed after %1 bytes: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::ScriptEngine</name>
    <message>
        <source>Could not open the requested script file at %1: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exception while loading the component script &apos;%1&apos;. (%2)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::SelfRestartOperation</name>
    <message>
        <source>Installer object needed in &apos;%1&apos; operation is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Self Restart: Only valid within updater or packagemanager mode.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Self Restart: Invalid arguments</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::ServerAuthenticationDialog</name>
    <message>
        <source>You need to supply a username and password to access this site.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 at %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server Requires Authentication</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::SettingsOperation</name>
    <message>
        <source>Missing argument(s) &apos;%1&apos; calling &apos;%2&apos; with arguments &apos;%3&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current method argument calling &apos;%1&apos; with arguments &apos;%2&apos; is not supported. Please use set, remove, add_array_value or remove_array_value.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to write settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::SimpleMoveFileOperation</name>
    <message>
        <source>None of the arguments can be empty: source &apos;%1&apos;, target &apos;%2&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot move source &apos;%1&apos; to target &apos;%2&apos;, because target exists and is not removable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot move source &apos;%1&apos; to target &apos;%2&apos;: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move &apos;%1&apos; to &apos;%2&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Varnix::TestRepository</name>
    <message>
        <source>Empty repository URL.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>URL scheme not supported: %1 (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updates.xml could not be found on server!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updates.xml could not be opened for reading!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not parse Updates.xml! Error: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Got a timeout while testing: &apos;%1&apos;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VarnixHost</name>
    <message>
        <source>Waiting for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Another %1 instance is already running. Wait until it finishes, close it, or restart your system.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Script file does not exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot start installer binary as updater.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot start installer binary as package manager.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Empty repository list for option &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No wizard is available in this build.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
