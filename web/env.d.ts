// Style sheets imported by the page scripts are handled by the bundler.
declare module '*.css';
